// GLib's mutexes and condition variables as ThreadSanitizer sees them, in the
// tsan build only.
//
// GLib builds GMutex, GRecMutex and GCond on futexes, which TSan does not
// know, so whatever libvips hands from one thread to another under them (its
// thread set giving a pipeline's work to a worker, a sink waiting for its
// tiles) looks unsynchronised to TSan, and every callback of ours that
// libvips runs on its workers would be reported as racing with the thread
// that set it up. Linked into the programs of the tsan build, these
// definitions take the calls that other libraries (libvips, Qt) make to
// GLib's locks, tell TSan what each one does, and pass it on to GLib's own.
// GLib's calls to its own locks inside libglib do not come here (it calls
// them directly), so its thread pools and main loops stay invisible.
#include <dlfcn.h>
#include <glib.h>
#include <sanitizer/tsan_interface.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {

// GLib's definition of `name`: the next one after this program's.
template <typename Function>
Function* real(std::atomic<Function*>& slot, const char* name) {
    Function* function = slot.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
        if (function == nullptr) {
            std::fprintf(stderr, "GlibLocks: %s not found\n", name);
            std::abort();
        }
        slot.store(function, std::memory_order_release);
    }
    return function;
}

#define FB_REAL(name)                                    \
    static std::atomic<decltype(::name)*> name##_real{}; \
    auto* const name##_fn = real(name##_real, #name)

constexpr unsigned kRecursive = __tsan_mutex_write_reentrant;

}  // namespace

extern "C" {

void g_mutex_lock(GMutex* mutex) {
    FB_REAL(g_mutex_lock);
    __tsan_mutex_pre_lock(mutex, 0);
    g_mutex_lock_fn(mutex);
    __tsan_mutex_post_lock(mutex, 0, 0);
}

gboolean g_mutex_trylock(GMutex* mutex) {
    FB_REAL(g_mutex_trylock);
    __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
    const gboolean locked = g_mutex_trylock_fn(mutex);
    __tsan_mutex_post_lock(mutex,
                           __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

void g_mutex_unlock(GMutex* mutex) {
    FB_REAL(g_mutex_unlock);
    __tsan_mutex_pre_unlock(mutex, 0);
    g_mutex_unlock_fn(mutex);
    __tsan_mutex_post_unlock(mutex, 0);
}

void g_rec_mutex_lock(GRecMutex* mutex) {
    FB_REAL(g_rec_mutex_lock);
    __tsan_mutex_pre_lock(mutex, kRecursive);
    g_rec_mutex_lock_fn(mutex);
    __tsan_mutex_post_lock(mutex, kRecursive, 0);
}

gboolean g_rec_mutex_trylock(GRecMutex* mutex) {
    FB_REAL(g_rec_mutex_trylock);
    __tsan_mutex_pre_lock(mutex, kRecursive | __tsan_mutex_try_lock);
    const gboolean locked = g_rec_mutex_trylock_fn(mutex);
    __tsan_mutex_post_lock(
        mutex, kRecursive | __tsan_mutex_try_lock | (locked ? 0 : __tsan_mutex_try_lock_failed), 0);
    return locked;
}

void g_rec_mutex_unlock(GRecMutex* mutex) {
    FB_REAL(g_rec_mutex_unlock);
    __tsan_mutex_pre_unlock(mutex, 0);
    g_rec_mutex_unlock_fn(mutex);
    __tsan_mutex_post_unlock(mutex, 0);
}

// A wait gives the mutex up and takes it again; GLib does both inside,
// where TSan cannot see them, so they are told around it.
void g_cond_wait(GCond* cond, GMutex* mutex) {
    FB_REAL(g_cond_wait);
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
    g_cond_wait_fn(cond, mutex);
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
}

gboolean g_cond_wait_until(GCond* cond, GMutex* mutex, gint64 end_time) {
    FB_REAL(g_cond_wait_until);
    __tsan_mutex_pre_unlock(mutex, 0);
    __tsan_mutex_post_unlock(mutex, 0);
    const gboolean signalled = g_cond_wait_until_fn(cond, mutex, end_time);
    __tsan_mutex_pre_lock(mutex, 0);
    __tsan_mutex_post_lock(mutex, 0, 0);
    return signalled;
}

}  // extern "C"
