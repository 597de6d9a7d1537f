// What a transfer's percentages are shown on: the display of one file, or
// the one line of a batch.
#pragma once

namespace korvane::cli {

class PercentageListener {
 public:
  virtual void show(long percentage) = 0;

 protected:
  ~PercentageListener() = default;
};

}  // namespace korvane::cli
