// The Windows side of the resume file's storage: read, replaced and
// removed in the open output folder by its path (the folder handle keeps
// it from being renamed or removed meanwhile). The temporary is created new
// (CREATE_NEW: nothing planted under its name is ever opened) and moved
// over the resume file with MoveFileExW once it is on the disk; a reparse
// point under the resume file's name is refused, never followed.
#include "output/CResumeFile.h"

#include "platform/win32/CWinHandlePath.h"
#include "platform/win32/CWinText.h"

#include <aclapi.h>
#include <io.h>
#include <random>
#include <vector>
#include <windows.h>

namespace {

constexpr const wchar_t* kTemporarySuffix = L".tmp";
constexpr int kTemporaryTries = 16;

std::wstring entryPath(int folderFd, const std::wstring& name) {
    const std::wstring folder = CWinHandlePath::ofDescriptor(folderFd);
    return folder.empty() ? folder : folder + L"\\" + name;
}

// Whether the volume keeps an owner for each file (NTFS does; FAT and
// exFAT do not, and every file there may be written by whoever may write
// the folder).
bool keepsOwners(HANDLE file) {
    DWORD flags = 0;
    if (!::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0))
        return true;
    return (flags & FILE_PERSISTENT_ACLS) != 0;
}

// The SID of the user this process runs as.
std::vector<unsigned char> processUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    if (size == 0 || !::GetTokenInformation(token, TokenUser, user.data(), size, &size))
        user.clear();
    ::CloseHandle(token);
    return user;
}

// Whether the file's owner is the user running the program, the
// Administrators group (files an administrator makes belong to it) or the
// system; false with the reason otherwise.
bool ownedByUs(HANDLE file, std::string& error) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                          nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        error = "its owner cannot be read";
        return false;
    }
    bool ours = false;
    const std::vector<unsigned char> user = processUser();
    if (!user.empty())
        ours = ::EqualSid(owner, reinterpret_cast<const TOKEN_USER*>(user.data())->User.Sid);
    ours = ours || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid) ||
           ::IsWellKnownSid(owner, WinLocalSystemSid);
    ::LocalFree(descriptor);
    if (!ours)
        error = "it belongs to another user";
    return ours;
}

bool removeEntry(const std::wstring& path) {
    return ::DeleteFileW(path.c_str()) || ::GetLastError() == ERROR_FILE_NOT_FOUND ||
           ::GetLastError() == ERROR_PATH_NOT_FOUND;
}

} // namespace

CResumeFile::ReadResult CResumeFile::read(int folderFd, tagResumeState& state, std::string& error) {
    const std::wstring path = entryPath(folderFd, CWinText::widen(kFileName));
    if (path.empty()) {
        error = "the output folder cannot be used: " + CWinText::errorText(::GetLastError());
        return ReadResult::Damaged;
    }
    // Opened as it is: a reparse point under the name is opened itself.
    const HANDLE file = ::CreateFileW(
        path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD failure = ::GetLastError();
        if (failure == ERROR_FILE_NOT_FOUND)
            return ReadResult::Missing;
        error = "it cannot be opened: " + CWinText::errorText(failure);
        return ReadResult::Damaged;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    std::string text;
    error.clear(); // a failure below sets it
    if (!::GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))) {
        error = "it is not a regular file";
    } else if (info.nNumberOfLinks != 1) {
        error = "it has other names (hard links) that may change it";
    } else if (keepsOwners(file) && !ownedByUs(file, error)) {
    } else if ((uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow) > kMaxBytes) {
        error = "it is larger than any resume file";
    } else {
        text.resize(size_t(uint64_t(info.nFileSizeHigh) << 32 | info.nFileSizeLow));
        size_t done = 0;
        while (done < text.size()) {
            DWORD got = 0;
            if (!::ReadFile(file, text.data() + done, DWORD(text.size() - done), &got, nullptr) ||
                got == 0) {
                error = "it cannot be read: " + (got == 0 ? std::string("it is shorter than it was")
                                                          : CWinText::errorText(::GetLastError()));
                break;
            }
            done += got;
        }
    }
    ::CloseHandle(file);
    if (!error.empty())
        return ReadResult::Damaged;
    return parse(text, state, error) ? ReadResult::Read : ReadResult::Damaged;
}

bool CResumeFile::write(int folderFd, const tagResumeState& state, uid_t, gid_t,
                        std::string& error) {
    const std::wstring folder = CWinHandlePath::ofDescriptor(folderFd);
    if (folder.empty()) {
        error = CWinText::errorText(::GetLastError());
        return false;
    }
    // A name of this process's own, created new: whatever someone else put
    // under a name is never opened; a name that is taken is left alone and
    // another one tried.
    thread_local std::mt19937_64 tokens{std::random_device{}()};
    std::wstring temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int k = 0; k < kTemporaryTries && file == INVALID_HANDLE_VALUE; ++k) {
        temporary = folder + L"\\" + CWinText::widen(kFileName) + L"." +
                    std::to_wstring(::GetCurrentProcessId()) + L"." + std::to_wstring(tokens()) +
                    kTemporarySuffix;
        file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_HIDDEN, nullptr);
        if (file == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS)
            break;
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = CWinText::errorText(::GetLastError());
        return false;
    }
    const std::string text = compose(state);
    DWORD failure = 0;
    size_t done = 0;
    while (done < text.size() && !failure) {
        DWORD put = 0;
        if (!::WriteFile(file, text.data() + done, DWORD(text.size() - done), &put, nullptr))
            failure = ::GetLastError();
        else if (put == 0)
            failure = ERROR_DISK_FULL;
        done += put;
    }
    if (!failure && !::FlushFileBuffers(file))
        failure = ::GetLastError();
    ::CloseHandle(file);
    // The new state takes the resume file's place in one step, as on Linux:
    // an interruption leaves the old state or the new one, never none.
    const std::wstring target = folder + L"\\" + CWinText::widen(kFileName);
    if (!failure && !::MoveFileExW(temporary.c_str(), target.c_str(),
                                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failure = ::GetLastError();
    if (failure) {
        ::DeleteFileW(temporary.c_str());
        error = CWinText::errorText(failure);
        return false;
    }
    return true;
}

bool CResumeFile::remove(int folderFd) {
    const std::wstring path = entryPath(folderFd, CWinText::widen(kFileName));
    return !path.empty() && removeEntry(path);
}

void CResumeFile::removeStaleTemporaries(int folderFd) {
    const std::wstring folder = CWinHandlePath::ofDescriptor(folderFd);
    if (folder.empty())
        return;
    const std::wstring prefix = CWinText::widen(kFileName) + L".";
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        ::FindFirstFileW((folder + L"\\" + prefix + L"*" + kTemporarySuffix).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return;
    std::vector<std::wstring> stale;
    do {
        // "<pid>.<token>.tmp": left by a writer that is gone.
        const std::wstring name = found.cFileName;
        if (name.size() <= prefix.size())
            continue;
        const DWORD pid = DWORD(std::wcstoul(name.c_str() + prefix.size(), nullptr, 10));
        const HANDLE writer = pid ? ::OpenProcess(SYNCHRONIZE, FALSE, pid) : nullptr;
        if (writer) {
            const bool running = ::WaitForSingleObject(writer, 0) == WAIT_TIMEOUT;
            ::CloseHandle(writer);
            if (running)
                continue; // its writer may still be at work
        } else if (pid && ::GetLastError() != ERROR_INVALID_PARAMETER) {
            continue; // a process that cannot be asked about is taken as running
        }
        stale.push_back(name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    for (const std::wstring& name : stale)
        removeEntry(folder + L"\\" + name);
}
