// What happens to the memory a run's photos free. While photos are coming,
// the C library keeps it, so that the next photo's buffers (of much the same
// sizes) are taken from it instead of from fresh pages, each of which costs
// a page fault. Once no photo is left to start, every worker gives what it
// kept back to the system as it goes idle: the workers do it side by side
// while the last photos are finished, instead of the window holding the
// memory after the run, or the command line's exit unmapping it all on one
// thread (about 50 ms for the 550 MB fifteen workers keep).
#pragma once

namespace fb {

// Freed blocks are kept for the photos to come. Called before the run's
// workers start; it undoes an earlier run's release.
void keepFreedMemory();

// What this thread has freed and what it frees from now on goes back to the
// system. Called by a worker that has nothing left to do in the run.
void releaseFreedMemory();

}  // namespace fb
