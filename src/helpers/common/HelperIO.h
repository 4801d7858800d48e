#pragma once

#include <cstddef>
#include <vector>

// Standard input and output of the helpers, as raw bytes.
namespace HelperIO {

// Reads standard input until its end or until `limit` bytes have been read. False on a read error.
bool readInput(std::vector<unsigned char>& data, std::size_t limit);

// Writes all of `data` to standard output. False when it could not (a closed pipe included).
bool writeOutput(const std::vector<unsigned char>& data);

} // namespace HelperIO
