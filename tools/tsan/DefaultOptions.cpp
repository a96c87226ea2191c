// ThreadSanitizer's options for every program of the tsan build, so that a
// program run by hand, by the build (the skin images are drawn by one) or by
// ctest without the preset reports as tools/tsan.sh does. TSAN_OPTIONS adds
// to them and overrides them. tools/tsan.supp says why each is set.
extern "C" const char* __tsan_default_options() {
    return "ignore_noninstrumented_modules=1 allocator_may_return_null=1 second_deadlock_stack=1 "
           "suppressions=" FOTOBATCH_TSAN_SUPPRESSIONS;
}
