// libvips' start-up: its settings, and its plug-in modules loaded only when
// a picture needs one.
#include "VipsStart.h"

#include <dirent.h>
#include <dlfcn.h>
#include <gmodule.h>
#include <libintl.h>
#include <vips/vips.h>
// vector.h needs vips.h first.
#include <vips/vector.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "ImageFormats.h"
#include "VipsFailure.h"

namespace fb {
namespace {

// With VIPSHOME set, libvips looks for its modules under that prefix
// instead of its own library folder. Nothing can be there: only root can
// create /nonexistent (the home of Debian's system users that have none).
constexpr const char* kNoModulesHome = "/nonexistent";

std::mutex modulesMutex;
bool modulesHeldBack = false;               // guarded by modulesMutex
std::map<std::string, bool> modulesLoaded;  // by name; guarded by modulesMutex

// Every loader blocked but the from-memory ones the library reads with;
// untrusted operations blocked. Applied once, at the start, while no other
// thread uses libvips: setting a block walks every operation, and a loader
// blocked for that moment fails the picture another worker reads with it.
void applyOperationBlocks() {
    vips_block_untrusted_set(TRUE);
    // Photos are decoded by the library itself; no libvips loader may
    // ever run, least of all one that opens a file by name.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    vips_operation_block_set("VipsForeignLoadJpegBuffer", FALSE);
    // Other formats, read only when asked to (kMclReadOtherFormats),
    // also from memory only.
    for (const char* loader : otherFormatLoaders()) {
        vips_operation_block_set(loader, FALSE);
    }
}

// The loaders a plug-in module brings: the family is blocked as every
// loader is, the from-memory one the library reads with is not. Only these
// are touched when the module comes, so that the workers reading other
// formats meanwhile never find their loaders blocked.
struct ModuleLoaders {
    const char* module;
    const char* family;
    const char* kept;
};
constexpr ModuleLoaders kModuleLoaders[] = {
    {"heif", "VipsForeignLoadHeif", "VipsForeignLoadHeifBuffer"},
};

const ModuleLoaders* loadersOf(std::string_view module) {
    for (const ModuleLoaders& loaders : kModuleLoaders) {
        if (module == loaders.module) {
            return &loaders;
        }
    }
    return nullptr;
}

// libvips' own module folder: vips-modules-MAJOR.MINOR beside the libvips
// this process runs with. Empty when that cannot be told.
std::string moduleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&vips_init), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    const std::string library = info.dli_fname;
    const std::size_t slash = library.rfind('/');
    if (slash == std::string::npos) {
        return {};
    }
    return library.substr(0, slash) + "/vips-modules-" + std::to_string(vips_version(0)) + "." +
           std::to_string(vips_version(1));
}

// Whether this process runs no thread but the calling one: only then may
// the environment change for a moment. Not known: not alone.
bool aloneInProcess() {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) {
        return false;
    }
    int threads = 0;
    while (const dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] != '.') {
            ++threads;
        }
    }
    closedir(tasks);
    return threads == 1;
}

}  // namespace

bool initVips() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] {
        // A VIPSHOME of the user's own is left alone, modules and all; so
        // is the environment while other threads may read it (a program
        // that starts libvips late pays for the modules instead).
        const bool holdBack = std::getenv("VIPSHOME") == nullptr && aloneInProcess();
        if (holdBack) {
            setenv("VIPSHOME", kNoModulesHome, 1);
        }
        const int started = VIPS_INIT("fotobatch");
        if (holdBack) {
            unsetenv("VIPSHOME");
        }
        if (started != 0) {
            vips_error_clear();
            return;
        }
        {
            std::lock_guard lock(modulesMutex);
            modulesHeldBack = holdBack;
        }
        // The operation cache would keep big buffers alive and could hand
        // back a stale result for a buffer address that is used again.
        vips_cache_set_max(0);
        // One libvips worker per pipeline: the library runs its own work in
        // parallel (photos read ahead, the next quality encoded alongside).
        vips_concurrency_set(1);
        // No orc program is ever compiled or freed: liborc up to 0.4.33
        // (Debian 12's) keeps its list of code chunks only partly locked,
        // and libvips frees a reducev's programs without its lock, so two
        // workers building and dropping pipelines corrupt the heap now and
        // then. HeightReduction does reducev's vector-path arithmetic
        // instead, so photos come out as they did with orc.
        vips_vector_set_enabled(FALSE);
        applyOperationBlocks();
        // What goes wrong with a photo reaches the user as an operation's
        // status and a log line; libvips' own warnings would only clutter
        // the terminal. The one that says memory ran out tells a photo's
        // cause on the thread that met it (VipsFailure.h).
        g_log_set_handler(
            "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
            [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
                noteVipsWarning(message);
            },
            nullptr);
        // In English whatever VIPSHOME says, for that warning's text.
        const std::string textDomain =
            "vips" + std::to_string(vips_version(0)) + "." + std::to_string(vips_version(1));
        bindtextdomain(textDomain.c_str(), kNoModulesHome);
        ready = true;
    });
    return ready;
}

bool loadVipsModule(const char* name) {
    std::lock_guard lock(modulesMutex);
    if (!modulesHeldBack) {
        return true;
    }
    const auto known = modulesLoaded.find(name);
    if (known != modulesLoaded.end()) {
        return known->second;
    }
    bool loaded = false;
    const ModuleLoaders* loaders = loadersOf(name);
    const std::string folder = moduleFolder();
    // A module whose loaders are not known here is not loaded.
    if (loaders != nullptr && !folder.empty()) {
        const std::string path = folder + "/vips-" + name + "." G_MODULE_SUFFIX;
        // As libvips loads its modules: the types they add cannot be taken
        // away again, so the module stays.
        if (GModule* module = g_module_open(path.c_str(), G_MODULE_BIND_LAZY)) {
            g_module_make_resident(module);
            vips_operation_block_set(loaders->family, TRUE);
            vips_operation_block_set(loaders->kept, FALSE);
            loaded = true;
        }
    }
    modulesLoaded.emplace(name, loaded);
    return loaded;
}

}  // namespace fb
