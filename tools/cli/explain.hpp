// The explain view: a capture annotated with what the reading saw and why it answered as it did.
#pragma once

#include "reading.hpp"

#include <string>

namespace quorvel::cli {

struct Explanation {
  std::string outcome; // as `read` prints it
  std::string reason;  // which step decided, in words
};

// Reads the first capture of the request with a trace and writes the annotated picture.
Explanation explain(const ReadRequest& request, const std::string& picture_path);

} // namespace quorvel::cli
