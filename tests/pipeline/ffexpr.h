/*
 * A recursive descent parser that computes the value while it reads, with no tree in between.
 * Control goes from sum to product to unary to atom, one method per precedence level, and atom
 * returns to sum for parentheses and arguments. All of them advance the shared position pos_ over
 * src_, and each leaves it just past what it consumed. Malformed text and unknown names throw.
 */
#pragma once
// A small evaluator of the ffmpeg expressions the render writes (numbers,
// variables, + - * /, parentheses and the functions if, lt, clip, pow,
// hypot), so that tests can compare an expression with the curve it stands
// for. "\," is read as ",".

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vorlane::test {

class FfExpr {
public:
    FfExpr(std::string text, std::map<std::string, double> vars) : vars_(std::move(vars)) {
        // Drops each backslash that has a character after it, so "lt(t\,2)" is stored as
        // "lt(t,2)". A backslash at the very end stays and fails later as a bad character.
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) continue;
            src_ += text[i];
        }
    }

    double eval() {
        // Starting again from zero lets one object be evaluated repeatedly.
        pos_ = 0;
        const double v = sum();
        // Without this check "1+2)" would pass as 3. Blanks are not skipped anywhere, so "1 + 2"
        // is refused too.
        if (pos_ != src_.size()) throw std::runtime_error("trailing text at " + std::to_string(pos_) + ": " + src_);
        return v;
    }

private:
    double sum() {
        double v = product();
        // Looping rather than recursing keeps the operators left-associative: 5-3-1 gives 1, not
        // 3.
        while (pos_ < src_.size() && (src_[pos_] == '+' || src_[pos_] == '-')) {
            const char op = src_[pos_++];
            const double r = product();
            v = op == '+' ? v + r : v - r;
        }
        return v;
    }
    double product() {
        double v = unary();
        while (pos_ < src_.size() && (src_[pos_] == '*' || src_[pos_] == '/')) {
            const char op = src_[pos_++];
            const double r = unary();
            v = op == '*' ? v * r : v / r;
        }
        return v;
    }
    double unary() {
        if (pos_ < src_.size() && src_[pos_] == '-') {
            ++pos_;
            // The recursion accepts repeated signs and a sign after an operator, as in 2*-3. There
            // is no unary plus.
            return -unary();
        }
        return atom();
    }
    double atom() {
        if (pos_ >= src_.size()) throw std::runtime_error("unexpected end: " + src_);
        const char c = src_[pos_];
        if (c == '(') {
            ++pos_;
            const double v = sum();
            expect(')');
            return v;
        }
        if ((c >= '0' && c <= '9') || c == '.') {
            std::size_t used = 0;
            // stod takes the longest number it can, exponent included, so 1e-3 is one number and
            // not a subtraction.
            const double v = std::stod(src_.substr(pos_), &used);
            pos_ += used;
            return v;
        }
        std::string name;
        while (pos_ < src_.size() && (std::isalnum(static_cast<unsigned char>(src_[pos_])) || src_[pos_] == '_'))
            name += src_[pos_++];
        if (name.empty()) throw std::runtime_error("bad character at " + std::to_string(pos_) + ": " + src_);
        if (pos_ < src_.size() && src_[pos_] == '(') {
            ++pos_;
            // At least one argument is required, since sum throws on an empty list.
            std::vector<double> args{sum()};
            while (pos_ < src_.size() && src_[pos_] == ',') {
                ++pos_;
                args.push_back(sum());
            }
            expect(')');
            // Both branches were already evaluated above, so an unknown variable in the branch not
            // chosen still throws.
            if (name == "if" && args.size() == 3) return args[0] != 0 ? args[1] : args[2];
            if (name == "lt" && args.size() == 2) return args[0] < args[1] ? 1 : 0;
            if (name == "clip" && args.size() == 3) return std::max(args[1], std::min(args[0], args[2]));
            if (name == "pow" && args.size() == 2) return std::pow(args[0], args[1]);
            if (name == "hypot" && args.size() == 2) return std::hypot(args[0], args[1]);
            // A known name with the wrong number of arguments ends here as well.
            throw std::runtime_error("unknown function " + name);
        }
        const auto it = vars_.find(name);
        if (it == vars_.end()) throw std::runtime_error("unknown variable " + name);
        return it->second;
    }
    void expect(char c) {
        if (pos_ >= src_.size() || src_[pos_] != c)
            throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(pos_) + ": " + src_);
        ++pos_;
    }

    std::string src_;
    std::map<std::string, double> vars_;
    std::size_t pos_ = 0;
};

inline double ff_eval(const std::string& text, std::map<std::string, double> vars) {
    return FfExpr(text, std::move(vars)).eval();
}

}  // namespace vorlane::test
