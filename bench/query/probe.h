#pragma once

namespace zandrel::bench {

// bench_query --probe <application folder> <address> [--wait-answer]: the program's windows
// over that folder; types the address into the start window and clicks "Connect". Prints
// "connect <ns>" before the click and "painted <ns>" once the server window has been painted
// (monotonic clock), with "cpu-connect <ns>" and "cpu-painted <ns>", the CPU time the process
// had used then; with --wait-answer also "answered <ns>" once the status line shows the game
// server's answer (at most 3 s); then "peak <KiB>" and ends.
int probeServerWindow(int argc, char** argv);

}  // namespace zandrel::bench
