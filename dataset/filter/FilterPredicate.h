// SPDX-License-Identifier: GPL-3.0-or-later
// A filter compiled for one table: a test that runs on the stored bytes of a record, without decoding it.
#ifndef PENNADEX_DATASET_FILTER_FILTERPREDICATE_H
#define PENNADEX_DATASET_FILTER_FILTERPREDICATE_H

#include "dataset/filter/FilterParser.h"
#include "paradox/Table.h"

#include <array>
#include <cstddef>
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
    // Compile a condition that is one or more "=" comparisons of Alpha fields with strings joined by "or" (the
    // quick search's shape) into a TextAnyOf; off, every condition is evaluated as its tree of comparisons.
    bool flatten = true;
};

// "Any of these Alpha fields equals its constant, or begins with it", tested on a record's bytes at fixed offsets
// through one folding table: the same answer as the comparisons it replaces, without a call per comparison.
class TextAnyOf
{
public:
    struct Term
    {
        int offset = 0; // of the field in the record
        int size = 0; // the field's width, at least `length`
        int length = 0; // of the constant, in bytes
        bool partial = false; // a prefix; otherwise the field holds exactly the constant
        std::size_t constant = 0; // where the constant's folded bytes start in `constants`
    };

    // FOLD: the collation's folding (identity when letter case counts); CONSTANTS: every term's constant, folded.
    TextAnyOf(const std::array<std::uint8_t, 256>& fold, std::vector<Term> terms, const std::string& constants);

    bool operator()(const std::uint8_t* record) const
    {
        for (const Term& term : m_terms)
            if (passes(term, record))
                return true;
        return false;
    }

    // The first of COUNT records, STRIDE bytes apart from RECORDS, that passes; COUNT when none does.
    std::size_t find(const std::uint8_t* records, std::size_t count, std::size_t stride) const;
    // Writes the positions of every record that passes into HITS (room for COUNT) in order; returns how many.
    std::size_t findAll(const std::uint8_t* records, std::size_t count, std::size_t stride, std::uint32_t* hits) const;

private:
    bool passes(const Term& term, const std::uint8_t* record) const
    {
        const std::uint8_t* field = record + term.offset;
        const std::uint16_t* constant = m_constants.data() + term.constant;
        int i = 0;
        while (i < term.length && m_fold[field[i]] == constant[i])
            ++i;
        return i == term.length && (term.partial || term.length == term.size || field[term.length] == 0);
    }
    template <bool All>
    std::size_t scan(const std::uint8_t* records, std::size_t count, std::size_t stride, std::uint32_t* hits) const;
    template <std::size_t N, bool All>
    std::size_t
    scanAmong(const std::uint8_t* records, std::size_t count, std::size_t stride, std::uint32_t* hits) const;

    // A field's text ends at its first zero byte: zero folds to a value outside the byte range, so that no
    // constant byte equals it.
    std::array<std::uint16_t, 256> m_fold{};
    std::vector<Term> m_terms;
    std::vector<std::uint16_t> m_constants;
    // 256 flags per term: whether a field beginning with that byte can pass the term. Most records are turned
    // down by one lookup per field.
    std::vector<std::uint8_t> m_starts;
};

class Predicate
{
public:
    struct Node;

    Predicate() = default; // no condition: every record passes
    explicit Predicate(std::shared_ptr<const Node> root, std::shared_ptr<const TextAnyOf> flat = nullptr);

    // RECORD: the record's stored bytes, laid out as the schema's fields say.
    bool operator()(const std::uint8_t* record) const { return m_flat ? (*m_flat)(record) : evalTree(record); }
    // The first of COUNT records, STRIDE bytes apart from RECORDS, that passes; COUNT when none does.
    std::size_t find(const std::uint8_t* records, std::size_t count, std::size_t stride) const;
    // Writes the positions of every record that passes into HITS (room for COUNT) in order; returns how many.
    std::size_t findAll(const std::uint8_t* records, std::size_t count, std::size_t stride, std::uint32_t* hits) const;
    bool isEmpty() const { return !m_root; }
    // True when the condition is tested as a TextAnyOf.
    bool isFlat() const { return m_flat != nullptr; }

private:
    bool evalTree(const std::uint8_t* record) const;
    std::shared_ptr<const Node> m_root;
    std::shared_ptr<const TextAnyOf> m_flat;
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
