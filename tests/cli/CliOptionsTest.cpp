// The command line of vallora-recover.
#include "ParseArgs.h"
#include "cli/CCliOptions.h"

#include <gtest/gtest.h>

#include <vector>

TEST(CliOptions, AcceptsSourceOutputAndSectorSize) {
    CCliOptions options;
    std::string error;
    // The sector size may be given as a separate value, before the positional arguments.
    ASSERT_TRUE(parseArgs({"--sector-size", "4096", "card.img", "out"}, options, error)) << error;
    EXPECT_EQ(options.sectorSize, 4096u);
    EXPECT_EQ(options.source, "card.img");
    EXPECT_EQ(options.outputDir, "out");

    CCliOptions other;
    // The "=" form is accepted as well, and "--" ends the options, so "-odd-name" is taken as the
    // source.
    ASSERT_TRUE(parseArgs({"-q", "--sector-size=512", "--", "-odd-name", "out"}, other, error));
    EXPECT_EQ(other.sectorSize, 512u);
    EXPECT_TRUE(other.quiet);
    EXPECT_EQ(other.source, "-odd-name");
    EXPECT_FALSE(other.thorough);

    CCliOptions thorough;
#if VALLORA_WITH_THOROUGH
    ASSERT_TRUE(parseArgs({"--thorough", "--keep-partial", "card.img", "out"}, thorough, error));
    EXPECT_TRUE(thorough.thorough);
    EXPECT_TRUE(thorough.keepPartial);
    EXPECT_EQ(thorough.threads, 0u); // one for each processor
    CCliOptions threads;
    ASSERT_TRUE(parseArgs({"--thorough", "--threads=3", "card.img", "out"}, threads, error));
    EXPECT_EQ(threads.threads, 3u);
#else
    // A build without libjpeg says so rather than sweeping the default way.
    EXPECT_FALSE(parseArgs({"--thorough", "card.img", "out"}, thorough, error));
    EXPECT_NE(error.find("not part of this build"), std::string::npos) << error;
#endif
}

// Each case must fail, and its error must contain the phrase shown. 512 and 4096 pass above, while
// 256, 1000 and 131072 fail, so the sector-size check is more than a range. "--threads 0
// --thorough" reports the thread count, not the missing --thorough, so the dependency is judged
// after every argument has been read.
TEST(CliOptions, RejectsBadUsageWithAReason) {
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{}, "expected SOURCE and OUTPUT_DIR"},
        {{"only-source"}, "expected SOURCE and OUTPUT_DIR"},
        {{"a", "b", "c"}, "too many arguments"},
        {{"--frobnicate", "a", "b"}, "unknown option"},
        {{"--sector-size"}, "needs a value"},
        {{"--sector-size", "0", "a", "b"}, "invalid sector size"},
        {{"--sector-size", "1000", "a", "b"}, "invalid sector size"},
        {{"--sector-size", "256", "a", "b"}, "invalid sector size"},
        {{"--sector-size", "131072", "a", "b"}, "invalid sector size"},
        {{"--sector-size", "-512", "a", "b"}, "invalid sector size"},
        {{"--sector-size", "99999999999999999999", "a", "b"}, "invalid sector size"},
        {{"--sector-size", "4k", "a", "b"}, "invalid sector size"},
        {{"--keep-partial", "a", "b"}, "--keep-partial needs --thorough"},
        {{"--threads", "2", "a", "b"}, "--threads needs --thorough"},
        {{"--threads", "0", "--thorough", "a", "b"}, "invalid number of threads '0': use 1 to 64"},
        {{"--threads", "65", "--thorough", "a", "b"}, "invalid number of threads"},
        {{"--threads", "two", "--thorough", "a", "b"}, "invalid number of threads"},
    };
    for (const auto& c : cases) {
        CCliOptions options;
        std::string error;
        EXPECT_FALSE(parseArgs(c.args, options, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(CliOptions, ResumeTakesTheFolderAndTheSourceOnly) {
    CCliOptions options;
    std::string error;
    ASSERT_TRUE(parseArgs({"--resume", "-q", "out"}, options, error)) << error;
    EXPECT_TRUE(options.resume);
    // With --resume a single positional is the output folder, and the source stays empty.
    EXPECT_EQ(options.source, "");
    EXPECT_EQ(options.outputDir, "out");
    CCliOptions named;
    ASSERT_TRUE(parseArgs({"--force-output", "--resume", "/dev/sdc1", "out"}, named, error));
    EXPECT_EQ(named.source, "/dev/sdc1");
    EXPECT_TRUE(named.forceOutput);
    // A thorough sweep's options may be given again (the resume file says
    // whether they fit), and its threads chosen anew.
    CCliOptions thorough;
    // --keep-partial and --threads are allowed with --resume without --thorough.
    ASSERT_TRUE(parseArgs({"--resume", "--keep-partial", "--threads", "2", "out"}, thorough, error))
        << error;
    EXPECT_TRUE(thorough.keepPartial);
    EXPECT_EQ(thorough.threads, 2u);
    // The sweep goes on with the options it was started with.
    struct Case {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"--resume"}, "--resume needs OUTPUT_DIR"},
        {{"--resume", "a", "b", "c"}, "too many arguments"},
        {{"--resume", "--fs", "raw", "out"}, "--fs cannot be given with --resume"},
        {{"--resume", "--sector-size=4096", "out"}, "--sector-size cannot be given"},
        {{"--resume", "--no-dates", "out"}, "--no-dates cannot be given"},
        {{"--no-report", "--resume", "out"}, "--no-report cannot be given"},
    };
    for (const auto& c : cases) {
        CCliOptions refused;
        // error is shared across these cases, so each one is judged on the phrase its own failure
        // adds.
        EXPECT_FALSE(parseArgs(c.args, refused, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(CliOptions, HelpNamesEveryOptionAndExitStatus) {
    const std::string help = CCliOptions::helpText();
    for (const char* word : {"--sector-size", "--quiet", "--help", "--version", "Ctrl-C",
                             "--thorough", "--keep-partial", "partial"})
        EXPECT_NE(help.find(word), std::string::npos) << word;
    // Each exit status from 0 to 6 must start an indented help line of the form "\n  N  ".
    for (int status = 0; status <= 6; ++status)
        EXPECT_NE(help.find("\n  " + std::to_string(status) + "  "), std::string::npos) << status;
}
