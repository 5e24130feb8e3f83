// SPDX-License-Identifier: GPL-3.0-or-later
// Compiles a filter expression into comparisons on record bytes and evaluates them.
#include "dataset/filter/FilterPredicate.h"

#include "dataset/filter/FilterError.h"
#include "paradox/StoredField.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace filter {

// Compiles an expression tree into nodes that test the raw bytes of a record, and runs them over
// one record or a block of equally spaced ones. compile() lets the Compiler resolve fields,
// convert constants and build the nodes, so that this work is done once and not per record. If the
// options ask for it and the tree is just text equalities joined by "or", flatten() adds a
// TextAnyOf, a scan driven by lookup tables. find() and findAll() prefer that form and otherwise
// walk the tree, so both forms must agree on every record.
struct Predicate::Node
{
    virtual ~Node() = default;
    virtual bool eval(const std::uint8_t* record) const = 0;
};

Predicate::Predicate(std::shared_ptr<const Node> root, std::shared_ptr<const TextAnyOf> flat)
    : m_root(std::move(root))
    , m_flat(std::move(flat))
{ }

// No root means no condition, and then every record passes.
bool Predicate::evalTree(const std::uint8_t* record) const
{
    return !m_root || m_root->eval(record);
}

// CONSTANTS holds the constants of all terms end to end; a term finds its own by start and length.
// They must already be folded with FOLD, since only the field's bytes are folded here.
TextAnyOf::TextAnyOf(const std::array<std::uint8_t, 256>& fold, std::vector<Term> terms, const std::string& constants)
    : m_terms(std::move(terms))
{
    // Byte 0 ends a stored text. Mapping it to 0x100, a value no constant byte can have, keeps it
    // from matching.
    for (int b = 0; b < 256; ++b)
        m_fold[std::size_t(b)] = b == 0 ? 0x100 : fold[std::size_t(b)];
    for (char c : constants)
        m_constants.push_back(std::uint8_t(c));
    // One row of 256 flags per term, indexed by the first byte of the field: 1 if the term may
    // still pass. Rows start as all ones because an empty constant has no first byte to test.
    m_starts.assign(m_terms.size() * 256, 1);
    for (std::size_t t = 0; t < m_terms.size(); ++t) {
        if (m_terms[t].length == 0)
            continue; // an empty constant: any field may pass
        for (std::size_t b = 0; b < 256; ++b)
            m_starts[t * 256 + b] = m_fold[b] == m_constants[m_terms[t].constant];
    }
}

// With ALL, writes the position of every passing record into HITS and returns how many; without, returns the
// first passing record's position (COUNT when none).
template <std::size_t N, bool All>
std::size_t
TextAnyOf::scanAmong(const std::uint8_t* records, std::size_t count, std::size_t stride, std::uint32_t* hits) const
{
    // N must equal the number of terms; scan() sees to that. Offsets and row starts are gathered
    // once, ahead of the loop over the records.
    std::array<int, N> offsets{};
    std::array<const std::uint8_t*, N> starts{};
    for (std::size_t t = 0; t < N; ++t) {
        offsets[t] = m_terms[t].offset;
        starts[t] = m_starts.data() + t * 256;
    }
    std::size_t found = 0;
    const std::uint8_t* record = records;
    for (std::size_t i = 0; i < count; ++i, record += stride) {
        unsigned candidates = 0; // bit T: term T's field begins with a byte that can pass it
#pragma GCC unroll 8
        // A record whose first bytes suit no term ends up with 0 here and costs N lookups, without
        // a call to passes().
        for (std::size_t t = 0; t < N; ++t)
            candidates |= unsigned(starts[t][record[offsets[t]]]) << t;
        // Takes the lowest set bit as the term's index, then clears it. With binary 101, term 0 is
        // tested, then term 2, then the loop ends.
        for (; candidates != 0; candidates &= candidates - 1) {
            if (passes(m_terms[std::size_t(__builtin_ctz(candidates))], record)) {
                if (!All)
                    return i;
                // Leaving the loop after the first passing term lists a record once even if
                // several terms match it.
                hits[found++] = std::uint32_t(i);
                break;
            }
        }
    }
    return All ? found : count;
}

// Turns the number of terms, known at run time, into the template argument of scanAmong().
template <bool All>
std::size_t
TextAnyOf::scan(const std::uint8_t* records, std::size_t count, std::size_t stride, std::uint32_t* hits) const
{
    switch (m_terms.size()) {
    // With no terms left there is nothing a record could match: zero hits, or COUNT for "none
    // found".
    case 0:
        return All ? 0 : count;
    case 1:
        return scanAmong<1, All>(records, count, stride, hits);
    case 2:
        return scanAmong<2, All>(records, count, stride, hits);
    case 3:
        return scanAmong<3, All>(records, count, stride, hits);
    case 4:
        return scanAmong<4, All>(records, count, stride, hits);
    case 5:
        return scanAmong<5, All>(records, count, stride, hits);
    case 6:
        return scanAmong<6, All>(records, count, stride, hits);
    case 7:
        return scanAmong<7, All>(records, count, stride, hits);
    case 8:
        return scanAmong<8, All>(records, count, stride, hits);
    // More than eight terms: each record is tested by the call operator, with the same results and
    // return values as above.
    default: {
        std::size_t found = 0;
        for (std::size_t i = 0; i < count; ++i) {
            if ((*this)(records + i * stride)) {
                if (!All)
                    return i;
                hits[found++] = std::uint32_t(i);
            }
        }
        return All ? found : count;
    }
    }
}

std::size_t
TextAnyOf::findAll(const std::uint8_t* records, std::size_t count, std::size_t stride, std::uint32_t* hits) const
{
    return scan<true>(records, count, stride, hits);
}

// HITS may be null because the search for the first record returns before anything is written to
// it.
std::size_t TextAnyOf::find(const std::uint8_t* records, std::size_t count, std::size_t stride) const
{
    return scan<false>(records, count, stride, nullptr);
}

std::size_t Predicate::find(const std::uint8_t* records, std::size_t count, std::size_t stride) const
{
    if (m_flat)
        return m_flat->find(records, count, stride);
    for (std::size_t i = 0; i < count; ++i)
        if (evalTree(records + i * stride))
            return i;
    return count;
}

// HITS needs room for COUNT entries, since every record may pass. The positions count from RECORDS
// and come out in ascending order.
std::size_t
Predicate::findAll(const std::uint8_t* records, std::size_t count, std::size_t stride, std::uint32_t* hits) const
{
    if (m_flat)
        return m_flat->findAll(records, count, stride, hits);
    std::size_t found = 0;
    for (std::size_t i = 0; i < count; ++i)
        if (evalTree(records + i * stride))
            hits[found++] = std::uint32_t(i);
    return found;
}

namespace {

using Node = Predicate::Node;
using NodePtr = std::shared_ptr<const Node>;

// ORDER is the sign of field compared with constant: negative when the field comes first, 0 when
// they are equal.
bool holds(CompareOp op, int order)
{
    switch (op) {
    case CompareOp::Equal:
        return order == 0;
    case CompareOp::NotEqual:
        return order != 0;
    case CompareOp::Less:
        return order < 0;
    case CompareOp::Greater:
        return order > 0;
    case CompareOp::LessEqual:
        return order <= 0;
    case CompareOp::GreaterEqual:
        return order >= 0;
    }
    return false;
}

// Stands for a comparison already decided while compiling, when the constant is blank or cannot be
// encoded: true for "<>", false for the other operators.
struct ConstantNode : Node
{
    explicit ConstantNode(bool value)
        : m_value(value)
    { }
    bool eval(const std::uint8_t*) const override { return m_value; }
    bool m_value;
};

// Plain negation, with no third state for blanks. A blank text field fails both a < 'x' and a >=
// 'x', yet passes not (a < 'x').
struct NotNode : Node
{
    explicit NotNode(NodePtr operand)
        : m_operand(std::move(operand))
    { }
    bool eval(const std::uint8_t* record) const override { return !m_operand->eval(record); }
    NodePtr m_operand;
};

// Operands run in the order written and stop at the first that fails; OrNode stops at the first
// that passes.
struct AndNode : Node
{
    bool eval(const std::uint8_t* record) const override
    {
        return std::all_of(m_operands.begin(), m_operands.end(), [&](const NodePtr& n) { return n->eval(record); });
    }
    std::vector<NodePtr> m_operands;
};

struct OrNode : Node
{
    bool eval(const std::uint8_t* record) const override
    {
        return std::any_of(m_operands.begin(), m_operands.end(), [&](const NodePtr& n) { return n->eval(record); });
    }
    std::vector<NodePtr> m_operands;
};

// An Alpha field: the stored bytes end at the first zero byte (or at the field's width).
struct TextNode : Node
{
    int offset = 0;
    int size = 0;
    CompareOp op = CompareOp::Equal;
    bool partial = false; // "=" / "<>" on the first constant.size() bytes only
    std::string constant; // in the code page; folded when fold is set
    std::array<std::uint8_t, 256> fold{}; // identity when comparing with letter case
    bool folded = false;

    std::size_t length(const std::uint8_t* field) const { return paradox::alphaLength(field, std::size_t(size)); }

    // The caller must have checked that both the field's text and the constant have at least N
    // bytes. Only the field is folded, because the constant was folded when the node was built.
    bool equalPrefix(const std::uint8_t* field, std::size_t n) const
    {
        const auto* c = reinterpret_cast<const std::uint8_t*>(constant.data());
        if (folded) {
            for (std::size_t i = 0; i < n; ++i) {
                if (fold[field[i]] != c[i])
                    return false;
            }
            return true;
        }
        return std::memcmp(field, c, n) == 0;
    }

    // With the constant "Ro", a field holding "Rome" passes if partial is set (4 >= 2) and fails
    // if not (4 != 2). Testing the length first keeps equalPrefix() inside the stored text.
    bool equal(const std::uint8_t* field, std::size_t len) const
    {
        const std::size_t n = constant.size();
        if (partial)
            return len >= n && equalPrefix(field, n); // a blank field never matches a prefix
        return len == n && equalPrefix(field, n);
    }

    // The first differing byte decides, by its value after any folding. If one text begins with
    // the other, the shorter comes first: "Ann" against "Anna" gives -1.
    int order(const std::uint8_t* field, std::size_t len) const
    {
        const auto* c = reinterpret_cast<const std::uint8_t*>(constant.data());
        const std::size_t n = std::min(len, constant.size());
        for (std::size_t i = 0; i < n; ++i) {
            const int a = folded ? fold[field[i]] : field[i];
            if (a != c[i])
                return a < c[i] ? -1 : 1;
        }
        return len < constant.size() ? -1 : (len > constant.size() ? 1 : 0);
    }

    bool eval(const std::uint8_t* record) const override
    {
        const std::uint8_t* field = record + offset;
        const std::size_t len = length(field);
        switch (op) {
        case CompareOp::Equal:
            return equal(field, len);
        case CompareOp::NotEqual:
            // The exact opposite of Equal, so a blank field passes "<>" with any constant that is
            // not empty.
            return !equal(field, len);
        default:
            return len > 0 && holds(op, order(field, len)); // blank is neither before nor after anything
        }
    }
};

struct NumberNode : Node
{
    // A copy of the description, so the node does not point into the schema.
    paradox::Field field;
    CompareOp op = CompareOp::Equal;
    long double constant = 0;

    bool eval(const std::uint8_t* record) const override
    {
        long double v;
        // A field that yields no number counts as blank: it differs from the constant and is
        // neither equal to, before nor after it.
        if (!paradox::numericKey(record + field.offset, field, v))
            return op == CompareOp::NotEqual;
        return holds(op, v < constant ? -1 : (v > constant ? 1 : 0));
    }
};

// The terms of a TextAnyOf that evaluates like NODE, if it has that shape: "=" text comparisons joined by "or",
// some of them perhaps with constants the table cannot hold (never equal). All text comparisons of one compilation
// share the same folding table, which FOLD receives.
bool collectTerms(const Node& node,
                  std::vector<TextAnyOf::Term>& terms,
                  std::string& constants,
                  const std::array<std::uint8_t, 256>*& fold)
{
    if (const auto* text = dynamic_cast<const TextNode*>(&node)) {
        // One TextAnyOf has a single folding table, so a comparison with different table contents
        // cannot join it.
        if (text->op != CompareOp::Equal || (fold && *fold != text->fold))
            return false;
        fold = &text->fold;
        const auto length = int(text->constant.size());
        // Such a term is left out, not refused: a constant of 12 bytes against a field of 10 adds
        // nothing to an "or".
        if (length > text->size)
            return true; // the field cannot hold the constant: never equal, nor a prefix
        // The size before appending is where this constant will start: "Rome" and then "Oslo"
        // start at 0 and 4.
        terms.push_back({text->offset, text->size, length, text->partial, constants.size()});
        constants += text->constant;
        return true;
    }
    // A false alternative changes nothing in an "or" and is dropped. A true one lets every record
    // pass, which no term can express, so the tree form is kept.
    if (const auto* constant = dynamic_cast<const ConstantNode*>(&node))
        return !constant->m_value;
    if (const auto* any = dynamic_cast<const OrNode*>(&node)) {
        // Nested "or" nodes append to the same lists and so merge into one. After a false result
        // the lists may be half filled and must be discarded.
        return std::all_of(any->m_operands.begin(), any->m_operands.end(), [&](const NodePtr& operand) {
            return collectTerms(*operand, terms, constants, fold);
        });
    }
    return false;
}

std::shared_ptr<const TextAnyOf> flatten(const Node& root)
{
    std::vector<TextAnyOf::Term> terms;
    std::string constants;
    const std::array<std::uint8_t, 256>* fold = nullptr;
    if (!collectTerms(root, terms, constants, fold))
        return nullptr;
    // Used when no text comparison was met, for example when the table could encode none of the
    // constants. Then there are no terms either, and the table just fills the argument.
    std::array<std::uint8_t, 256> identity{};
    for (int b = 0; b < 256; ++b)
        identity[std::size_t(b)] = std::uint8_t(b);
    return std::make_shared<const TextAnyOf>(fold ? *fold : identity, std::move(terms), constants);
}

FilterError typeMismatch()
{
    return FilterError(FilterError::Kind::TypeMismatch, QStringLiteral("Type mismatch in expression"));
}

// Keeps references to the schema and options, so it must not outlive them; compile() uses it as a
// temporary.
class Compiler
{
public:
    Compiler(const Schema& schema, const Options& options)
        : m_schema(schema)
        , m_options(options)
    { }

    NodePtr compile(const Expr& expr)
    {
        switch (expr.kind) {
        case Expr::Kind::Compare:
            return comparison(expr);
        case Expr::Kind::Not:
            return std::make_shared<NotNode>(compile(*expr.operands.front()));
        case Expr::Kind::And: {
            auto node = std::make_shared<AndNode>();
            for (const auto& operand : expr.operands)
                node->m_operands.push_back(compile(*operand));
            return node;
        }
        case Expr::Kind::Or: {
            auto node = std::make_shared<OrNode>();
            for (const auto& operand : expr.operands)
                node->m_operands.push_back(compile(*operand));
            return node;
        }
        }
        return nullptr;
    }

private:
    // Letter case is ignored and the first match wins. The reference points into the schema's own
    // list.
    const paradox::Field& findField(const QString& name) const
    {
        for (const paradox::Field& field : m_schema.fields) {
            if (QString::fromStdString(field.name).compare(name, Qt::CaseInsensitive) == 0)
                return field;
        }
        throw FilterError(FilterError::Kind::FieldNotFound, QStringLiteral("Field '%1' not found").arg(name), name);
    }

    NodePtr comparison(const Expr& expr)
    {
        const paradox::Field& field = findField(expr.field);
        using paradox::FieldType;
        // The field's type alone picks the kind of comparison. The types listed with Memo are
        // refused whatever the constant; those not named go to number().
        switch (field.type) {
        case FieldType::Alpha:
            return text(field, expr);
        case FieldType::Memo:
        case FieldType::Blob:
        case FieldType::FormattedMemo:
        case FieldType::Ole:
        case FieldType::Graphic:
        case FieldType::Bytes:
            throw typeMismatch();
        default:
            return number(field, expr);
        }
    }

    NodePtr text(const paradox::Field& field, const Expr& expr)
    {
        const bool equality = expr.op == CompareOp::Equal || expr.op == CompareOp::NotEqual;
        // An unquoted number is compared as the characters written: against a text field, 12 means
        // "12". It skips readTextConstant(), so it is never partial.
        TextConstant constant{expr.constant, false};
        if (expr.isString)
            constant = readTextConstant(expr.constant, equality && !m_options.noPartialCompare);

        auto node = std::make_shared<TextNode>();
        // A constant that cannot be encoded equals no stored text, so "<>" holds for every record
        // and the other operators for none.
        if (!m_schema.encode(constant.text.toStdString(), node->constant))
            return std::make_shared<ConstantNode>(expr.op == CompareOp::NotEqual); // the table cannot hold it
        node->offset = field.offset;
        node->size = field.size;
        node->op = expr.op;
        node->partial = constant.partial;
        node->folded = m_options.caseInsensitive;
        // The table is filled even when letter case counts, so the loop below and the comparison
        // of tables in collectTerms() need no special case.
        for (int b = 0; b < 256; ++b)
            node->fold[b] = node->folded ? m_schema.collation.fold[b] : std::uint8_t(b);
        // Folding the constant once here is what lets the node fold field bytes alone. The cast
        // keeps bytes above 127 from becoming negative indexes where char is signed.
        for (char& c : node->constant)
            c = char(node->fold[std::uint8_t(c)]);
        return node;
    }

    NodePtr number(const paradox::Field& field, const Expr& expr)
    {
        using paradox::FieldType;
        auto node = std::make_shared<NumberNode>();
        node->field = field;
        node->op = expr.op;
        // A bare number fits only the numeric types; for the others the constant has to be quoted.
        if (!expr.isString) {
            const bool numeric = field.type == FieldType::Short || field.type == FieldType::Long
                || field.type == FieldType::AutoInc || field.type == FieldType::Number
                || field.type == FieldType::Currency || field.type == FieldType::Bcd;
            if (!numeric)
                throw typeMismatch();
            node->constant = expr.constant.toDouble();
            return node;
        }
        const paradox::Value value = m_schema.parseValue(expr.constant.toStdString(), field);
        // The alternative held by the value tells how to reduce it to one number: a day for dates,
        // milliseconds for times and timestamps, 1 or 0 for booleans. The units must match what
        // numericKey() gives for the field.
        if (const auto* i = std::get_if<std::int64_t>(&value))
            node->constant = *i;
        else if (const auto* d = std::get_if<double>(&value))
            node->constant = *d;
        else if (const auto* b = std::get_if<bool>(&value))
            node->constant = *b ? 1 : 0;
        else if (const auto* date = std::get_if<paradox::Date>(&value))
            node->constant = date->day;
        else if (const auto* time = std::get_if<paradox::Time>(&value))
            node->constant = time->ms;
        else if (const auto* stamp = std::get_if<paradox::Timestamp>(&value))
            node->constant = stamp->ms;
        else if (const auto* bcd = std::get_if<paradox::Bcd>(&value))
            node->constant = std::stold(bcd->text);
        else
            return std::make_shared<ConstantNode>(expr.op == CompareOp::NotEqual); // blank constant
        return node;
    }

    const Schema& m_schema;
    const Options& m_options;
};

} // namespace

TextConstant readTextConstant(const QString& written, bool partialAllowed)
{
    // Working on whole code points makes the limits count characters and keeps a surrogate pair
    // from being cut in two.
    QList<uint> chars = written.toUcs4();
    // One more than the final limit is kept so that a star in place 256 still counts: 255
    // characters and a star become a partial constant of 255. A star further on is cut off and has
    // no effect.
    if (chars.size() > 256)
        chars.resize(256);
    TextConstant result;
    // A lone star stays an ordinary character, since removing it would leave an empty prefix.
    if (partialAllowed && chars.size() >= 2 && chars.back() == u'*') {
        chars.removeLast();
        result.partial = true;
    }
    if (chars.size() > 255)
        chars.resize(255);
    result.text = QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), chars.size());
    return result;
}

Predicate compile(const Expr* expr, const Schema& schema, const Options& options)
{
    if (!expr)
        return Predicate();
    NodePtr root = Compiler(schema, options).compile(*expr);
    // Reads the tree through root, so it must run before root is moved below. A null result, from
    // the option or from an unsuitable shape, means the tree is walked.
    std::shared_ptr<const TextAnyOf> flat = options.flatten ? flatten(*root) : nullptr;
    return Predicate(std::move(root), std::move(flat));
}

} // namespace filter
