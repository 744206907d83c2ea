#pragma once
// Piecewise values as one ffmpeg expression: a balanced tree of lt()
// comparisons picks the piece, so the nesting grows with log2 of the number
// of pieces instead of linearly as a chain of if()s would.
//
//   split("t", ",", {"1", "2", "3"}, {"A", "B", "C", "D"}, 0, 3)
//     == "if(lt(t,2),if(lt(t,1),A,B),if(lt(t,3),C,D))"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::pipeline::expr {

// The expression for parts lo..hi (inclusive): part k applies while
// `variable` is below boundary k (boundaries ascending, at least hi of
// them). `separator` goes between function arguments: "," or, for a filter
// argument that must escape its commas, "\,". Callers pass lo = 0 and
// hi = parts.size() - 1; a caller without parts writes "0" instead. Anything
// else is a programming error and stops the process.
std::string split(std::string_view variable, std::string_view separator, const std::vector<std::string>& boundaries,
                  const std::vector<std::string>& parts, std::size_t lo, std::size_t hi);

}  // namespace vorlane::pipeline::expr
