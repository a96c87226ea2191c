// Starting libvips the way every fotobatch program needs it.
//
// libvips loads every plug-in module in its module folder when it starts:
// the ImageMagick, PDF, slide, JPEG XL and HEIF loaders, with the large
// libraries behind them. That costs each run some 50 ms on one core before
// the first photo, and all but one of them stay blocked. So libvips starts
// without them, and the HEIF module is loaded the first time a HEIF picture
// needs it.
#pragma once

namespace fb {

// Starts libvips once per process with the settings every fotobatch program
// relies on (operation cache off, no orc programs, every loader blocked but
// the from-memory ones of JPEG, PNG, WebP, TIFF and HEIF, modules held back,
// messages in English). Call it first from main(), before other threads
// start: it sets an environment variable for the time libvips takes to
// start, and its process-wide settings are never changed afterwards.
// Safe to call more than once; false when libvips cannot start.
bool initVips();

// Loads libvips' plug-in module `name` (as in vips-`name`.so; only "heif"
// is known) if libvips started without its modules, once per process, and
// blocks what it brings as every loader is blocked, touching no other
// operation: workers reading other formats meanwhile go on. True when the
// module is loaded now or was already; libvips must have started. Any
// thread may call it.
bool loadVipsModule(const char* name);

}  // namespace fb
