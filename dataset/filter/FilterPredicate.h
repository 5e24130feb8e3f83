// SPDX-License-Identifier: GPL-3.0-or-later
// A filter compiled for one table: a test that runs on the stored bytes of a record, without decoding it.
#ifndef PENNADEX_DATASET_FILTER_FILTERPREDICATE_H
#define PENNADEX_DATASET_FILTER_FILTERPREDICATE_H

#include "dataset/filter/FilterParser.h"
#include "paradox/Table.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace filter {

// What the compiler needs to know of the table. The table component fills it from its paradox::Table; tests
// can describe a record layout of their own.
struct Schema
{
    std::vector<paradox::Field> fields;
    paradox::Collation collation;
    // Text in the table's code page; false when the code page cannot hold it.
    std::function<bool(std::string_view utf8, std::string& out)> encode;
    // A string constant compared with a field that is not text (a date, a number) is read as that field reads
    // typed text; throws paradox::Error (InvalidValue) when it does not fit.
    std::function<paradox::Value(std::string_view text, const paradox::Field& field)> parseValue;
};

struct Options
{
    bool caseInsensitive = false; // compare text through the table's collation (letter case and accents)
    bool noPartialCompare = false; // a trailing '*' is an ordinary character
};

class Predicate
{
public:
    struct Node;

    Predicate() = default; // no condition: every record passes
    explicit Predicate(std::shared_ptr<const Node> root);

    // RECORD: the record's stored bytes, laid out as the schema's fields say.
    bool operator()(const std::uint8_t* record) const;
    bool isEmpty() const { return !m_root; }

private:
    std::shared_ptr<const Node> m_root;
};

// Compiles EXPR (nullptr: no condition). Field names are matched without regard to letter case. Throws
// FilterError: FieldNotFound for the first unknown name in the text's order, TypeMismatch for a memo, blob or
// bytes field, or a constant of the wrong kind for the field.
Predicate compile(const Expr* expr, const Schema& schema, const Options& options);

// The text constant that an "=" comparison uses, after the rules of the comparison: only the first 256
// characters are read; a trailing '*' of a constant of two or more characters (when partial comparison is
// allowed) is dropped and makes the comparison a prefix one; at most 255 characters are compared.
struct TextConstant
{
    QString text;
    bool partial = false;
};
TextConstant readTextConstant(const QString& written, bool partialAllowed);

} // namespace filter

#endif
