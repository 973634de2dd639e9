/*
 * Keeps one process-wide set of prompt handlers, which tests can replace.
 */
#include "winapp/CWinPrompts.h"

tagWinPrompts& CWinPrompts::current() {
    static tagWinPrompts prompts;
    return prompts;
}
