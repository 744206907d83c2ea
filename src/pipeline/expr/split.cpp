/*
 * Writes the comparison tree by recursion: each call halves the range of parts and appends to one
 * shared string, so the text comes out in reading order.
 */
#include "pipeline/expr/split.h"

#include <cstdio>
#include <cstdlib>

namespace vorlane::pipeline::expr {
namespace {

void append_split(std::string& out, std::string_view variable, std::string_view separator,
                  const std::vector<std::string>& boundaries, const std::vector<std::string>& parts, std::size_t lo,
                  std::size_t hi) {
    if (lo == hi) {
        out += parts[lo];
        return;
    }
    // The middle is below hi, so both halves hold a part and boundaries[mid] needs just hi
    // boundaries. For parts 0 to 2 it is 1: parts 0 and 1 go left, part 2 right.
    const std::size_t mid = lo + (hi - lo) / 2;
    out += "if(lt(";
    out += variable;
    out += separator;
    out += boundaries[mid];
    out += ")";
    out += separator;
    append_split(out, variable, separator, boundaries, parts, lo, mid);
    out += separator;
    append_split(out, variable, separator, boundaries, parts, mid + 1, hi);
    out += ")";
}

}  // namespace

std::string split(std::string_view variable, std::string_view separator, const std::vector<std::string>& boundaries,
                  const std::vector<std::string>& parts, std::size_t lo, std::size_t hi) {
    // An empty parts list is caught too, since no hi is below a size of 0.
    if (lo > hi || hi >= parts.size() || boundaries.size() < hi) {
        std::fprintf(stderr, "internal error: expr::split called with parts %zu..%zu of %zu and %zu boundaries\n", lo,
                     hi, parts.size(), boundaries.size());
        std::abort();
    }
    std::string out;
    append_split(out, variable, separator, boundaries, parts, lo, hi);
    return out;
}

}  // namespace vorlane::pipeline::expr
