// SPDX-FileCopyrightText: 2026 The Tidemark maintainers
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdint>

namespace tidemark {

// A monotonic millisecond tick count. 64 bits, so no deadline computed from it overflows.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t NowMs() = 0;
};

// The host's steady clock.
class SteadyClock final : public Clock {
 public:
  std::int64_t NowMs() override;
};

}  // namespace tidemark
