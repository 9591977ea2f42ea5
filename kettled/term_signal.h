#pragma once

/// How `kettled run` ends on SIGTERM (launchd's stop): at once, except in the middle of a queue
/// step, which is let finish first so that the simulators it wipes or boots are not left
/// half-done for the next daemon to repair. A second SIGTERM ends it at once all the same, and
/// launchd's SIGKILL after its grace period ends it anyway. Every file the daemon writes is
/// replaced atomically, so ending at any other point is safe.
namespace kettle::cli::TermSignal {

void install();

/// Bracket one queue step; they are never nested. `stepEnded` ends the process when a SIGTERM
/// came during the step.
void stepStarted();
void stepEnded();

/// Whether a SIGTERM waits for the step under way: no new work is to start.
bool ending();

}  // namespace kettle::cli::TermSignal
