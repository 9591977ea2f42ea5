#pragma once

/// The stand-in build tools (xcodebuild, swift) behave like a build: they print their arguments
/// as one line, then run for KETTLE_STANDIN_BUILD_SECONDS seconds (default 0) and exit 0.
///
/// Two more variables serve tests of the build gate:
/// - KETTLE_STANDIN_COMPILER_SECONDS: start a "compiler job" child process, with every
///   descriptor of the build inherited, that outlives the build by this many seconds.
/// - KETTLE_STANDIN_BUILD_LOG: a file that receives "start <pid> <nice> <ns>" and
///   "end <pid> <nice> <ns>" lines (monotonic clock), appended in single writes.
int runBuildStandin(int argc, char** argv);
