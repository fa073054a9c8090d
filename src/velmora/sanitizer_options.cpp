// The sanitizers' settings for every executable of a sanitizer build (VELMORA_SANITIZE), built in
// so that a test or velmora started by hand behaves as under ctest. Variables in the environment
// (ASAN_OPTIONS, LSAN_OPTIONS, UBSAN_OPTIONS) still override them.
#define VELMORA_SANITIZER_HOOK extern "C" __attribute__((visibility("default"), used)) const char*

// A huge allocation fails as std::bad_alloc, as it does without the sanitizer.
VELMORA_SANITIZER_HOOK __asan_default_options() {
    return "allocator_may_return_null=1";
}

// Leaks inside the uninstrumented libraries below us, each listed with its reason.
VELMORA_SANITIZER_HOOK __lsan_default_options() {
    return "suppressions=" VELMORA_LEAK_SUPPRESSIONS;
}

// Undefined behaviour ends the process with its stack, as the address errors do.
VELMORA_SANITIZER_HOOK __ubsan_default_options() {
    return "print_stacktrace=1:halt_on_error=1";
}
