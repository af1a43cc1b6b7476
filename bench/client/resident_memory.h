// SPDX-License-Identifier: Apache-2.0
// The calling process's resident memory, for benchmarks that report peaks against it.
#ifndef KD_DM_BENCH_CLIENT_RESIDENT_MEMORY_H_
#define KD_DM_BENCH_CLIENT_RESIDENT_MEMORY_H_

#include <unistd.h>

#include <fstream>

inline long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0;
  long resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

#endif  // KD_DM_BENCH_CLIENT_RESIDENT_MEMORY_H_
