#pragma once

#include <cstddef>
#include <functional>

// Work on the data file split over the processors this process may use.
namespace prane::Parallel {

// The processors this process may run on: more threads than that only take turns.
std::size_t usableProcessors();

// Calls `work` with every index below `count`, index 0 on the calling thread and each other on a
// thread of its own, and returns once all have returned. Every call runs to its end whatever the
// others throw; the first exception (by index) is thrown again afterwards.
void forEachIndex(std::size_t count, const std::function<void(std::size_t index)>& work);

}
