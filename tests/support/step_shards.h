// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A test that cuts a start short before each of its steps in turn runs for minutes. Its
// steps are dealt out to shards, one test each, which CTest runs side by side: shard i of
// n takes the i-th of n runs of steps in a row, and together they take every step once.
#include <gtest/gtest.h>

#include <string>

namespace tidemark::test {

// Steps first to last, counted from 1; none when first > last.
struct StepRange {
  int first = 1;
  int last = 0;
  int Count() const { return last >= first ? last - first + 1 : 0; }
  bool Holds(int step) const { return step >= first && step <= last; }
};

// The steps of shard (from 0) of shards, out of steps 1 to steps.
inline StepRange ShardSteps(int steps, int shard, int shards) {
  return {steps * shard / shards + 1, steps * (shard + 1) / shards};
}

// "Shard3of10" for the third of ten: a shard's test name, as CTest lists it.
template <int kShards>
std::string ShardName(const testing::TestParamInfo<int>& info) {
  return "Shard" + std::to_string(info.param + 1) + "of" + std::to_string(kShards);
}

}  // namespace tidemark::test
