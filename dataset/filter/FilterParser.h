// SPDX-License-Identifier: GPL-3.0-or-later
// Reads a filter text into an expression tree: comparisons of a field with a constant joined by and, or, not.
//
//   expression := term { "or" term }
//   term       := factor { "and" factor }
//   factor     := "not" factor | "(" expression ")" | comparison
//   comparison := field op constant | constant op field        op: = <> < > <= >=
//   field      := Name | [any name]                            constant: 'text' | number
#ifndef PENNADEX_DATASET_FILTER_FILTERPARSER_H
#define PENNADEX_DATASET_FILTER_FILTERPARSER_H

#include <QString>

#include <memory>
#include <vector>

namespace filter {

enum class CompareOp { Equal, NotEqual, Less, Greater, LessEqual, GreaterEqual };

struct Expr
{
    enum class Kind { Compare, And, Or, Not };
    Kind kind = Kind::Compare;

    // Compare: FIELD op CONSTANT, always with the field on the left (a constant written first is turned around).
    QString field; // as the filter wrote it
    CompareOp op = CompareOp::Equal;
    bool isString = true; // a string constant; otherwise a number written as `constant`
    QString constant; // the string's characters ('' read as one quote), or the number as written

    std::vector<std::unique_ptr<Expr>> operands; // And, Or: two or more; Not: one
};

// Parses TEXT. An empty or blank text gives nullptr (no condition). Throws FilterError (Syntax).
std::unique_ptr<Expr> parse(const QString& text);

} // namespace filter

#endif
