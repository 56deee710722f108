// The program's prompts for a tree that does not have their real
// implementation yet: only a replacement set by the test exists.
#include <cstdio>
#include <cstdlib>

#include "app/Prompts.h"

namespace {
Prompts* current = nullptr;
}

Prompts& prompts() {
    if (current == nullptr) {
        std::fprintf(stderr, "no prompts set\n");
        std::abort();
    }
    return *current;
}

void setPrompts(Prompts* replacement) {
    current = replacement;
}
