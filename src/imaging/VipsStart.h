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
// relies on (operation cache off, every loader blocked but the from-memory
// ones of JPEG, PNG, WebP, TIFF and HEIF, modules held back). Call it first
// from main(), before other threads start: it sets an environment variable
// for the time libvips takes to start.
// Safe to call more than once; false when libvips cannot start.
bool initVips();

// Loads libvips' plug-in module `name` (as in vips-`name`.so) if libvips
// started without its modules, once per process, and applies the loader
// blocks to what it brings. True when the module is loaded now or was
// already; libvips must have started.
bool loadVipsModule(const char* name);

}  // namespace fb
