// The decision trace leaves the answers alone: every capture of every case read with and without
// a trace, the answers compared byte for byte as a host receives them.
#pragma once

#include "cases.hpp"

#include <span>
#include <string>
#include <vector>

namespace quorvel::eval {

// The ids of the cases where a traced reading of some capture answers otherwise than an untraced
// one; empty when the trace changes nothing.
std::vector<std::string> cases_the_trace_changes(std::span<const LoadedCase> cases);

} // namespace quorvel::eval
