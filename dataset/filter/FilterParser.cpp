// SPDX-License-Identifier: GPL-3.0-or-later
// Recursive-descent reader of the filter language.
#include "dataset/filter/FilterParser.h"

#include "dataset/filter/FilterError.h"
#include "dataset/filter/FilterLexer.h"

namespace filter {

namespace {

// Builds an expression tree from the tokens by recursive descent. parse() tokenizes the text and
// hands the list to a Parser, whose expression(), term() and factor() call one another so that
// "or" binds loosest, then "and", then "not"; comparison() makes the leaves. They share one
// position that only moves forward, so a token is never read again after it is taken. A grammar
// error is thrown from wherever it is met, and the unique_ptr nodes built so far are released on
// the way out.
bool isComparison(TokenKind kind)
{
    switch (kind) {
    case TokenKind::Equal:
    case TokenKind::NotEqual:
    case TokenKind::Less:
    case TokenKind::Greater:
    case TokenKind::LessEqual:
    case TokenKind::GreaterEqual:
        return true;
    default:
        return false;
    }
}

// Equal is also the default result, so the caller must have checked the kind with isComparison()
// first.
CompareOp toOp(TokenKind kind)
{
    switch (kind) {
    case TokenKind::NotEqual:
        return CompareOp::NotEqual;
    case TokenKind::Less:
        return CompareOp::Less;
    case TokenKind::Greater:
        return CompareOp::Greater;
    case TokenKind::LessEqual:
        return CompareOp::LessEqual;
    case TokenKind::GreaterEqual:
        return CompareOp::GreaterEqual;
    default:
        return CompareOp::Equal;
    }
}

// 'constant < field' is 'field > constant'.
CompareOp mirrored(CompareOp op)
{
    switch (op) {
    case CompareOp::Less:
        return CompareOp::Greater;
    case CompareOp::Greater:
        return CompareOp::Less;
    case CompareOp::LessEqual:
        return CompareOp::GreaterEqual;
    case CompareOp::GreaterEqual:
        return CompareOp::LessEqual;
    // Equal and NotEqual mean the same from both sides.
    default:
        return op;
    }
}

bool isConstant(TokenKind kind)
{
    return kind == TokenKind::String || kind == TokenKind::Number;
}

class Parser
{
public:
    explicit Parser(std::vector<Token> tokens)
        : m_tokens(std::move(tokens))
    { }

    std::unique_ptr<Expr> parseAll()
    {
        if (peek().kind == TokenKind::End)
            return nullptr;
        auto expr = expression();
        // Catches leftovers after a complete expression, such as the second comparison in "a = 1 b
        // = 2".
        if (peek().kind != TokenKind::End)
            throw error(QStringLiteral("Filter expression incorrectly terminated: %1 found").arg(describe(peek())));
        return expr;
    }

private:
    // There is no bounds check here or in take(). The closing End token stops the loops, and
    // comparison() throws as soon as it has taken End.
    const Token& peek() const { return m_tokens[m_pos]; }
    const Token& take() { return m_tokens[m_pos++]; }

    static FilterError error(const QString& message) { return FilterError(FilterError::Kind::Syntax, message); }

    // A single operand is returned without a wrapper, so an And or Or node has at least two. A
    // chain stays flat: "a = 1 or b = 2 or c = 3" gives one Or with three operands.
    std::unique_ptr<Expr> joined(Expr::Kind kind, TokenKind separator, std::unique_ptr<Expr> (Parser::*operand)())
    {
        auto first = (this->*operand)();
        if (peek().kind != separator)
            return first;
        auto node = std::make_unique<Expr>();
        node->kind = kind;
        node->operands.push_back(std::move(first));
        while (peek().kind == separator) {
            take();
            node->operands.push_back((this->*operand)());
        }
        return node;
    }

    std::unique_ptr<Expr> expression() { return joined(Expr::Kind::Or, TokenKind::Or, &Parser::term); }
    std::unique_ptr<Expr> term() { return joined(Expr::Kind::And, TokenKind::And, &Parser::factor); }

    std::unique_ptr<Expr> factor()
    {
        if (peek().kind == TokenKind::Not) {
            take();
            auto node = std::make_unique<Expr>();
            node->kind = Expr::Kind::Not;
            // Calling factor() again allows "not not a = 1" and limits the reach of "not": in "not
            // a = 1 and b = 2" it negates the first comparison alone.
            node->operands.push_back(factor());
            return node;
        }
        if (peek().kind == TokenKind::LeftParen) {
            take();
            auto inner = expression();
            if (peek().kind != TokenKind::RightParen)
                throw error(QStringLiteral("')' expected but %1 found").arg(describe(peek())));
            take();
            // Parentheses leave no node of their own; the shape of the tree carries the grouping.
            return inner;
        }
        return comparison();
    }

    std::unique_ptr<Expr> comparison()
    {
        const Token left = take();
        if (left.kind != TokenKind::Name && !isConstant(left.kind))
            throw error(QStringLiteral("Field name or constant expected but %1 found").arg(describe(left)));
        const Token op = take();
        if (!isComparison(op.kind))
            throw error(QStringLiteral("Comparison operator expected but %1 found").arg(describe(op)));
        const Token right = take();
        if (right.kind != TokenKind::Name && !isConstant(right.kind))
            throw error(QStringLiteral("Field name or constant expected but %1 found").arg(describe(right)));
        // Both sides being names, or both being constants, makes the two tests equal, so one
        // condition rejects both cases.
        if ((left.kind == TokenKind::Name) == (right.kind == TokenKind::Name))
            throw error(QStringLiteral("A comparison needs one field and one constant"));

        auto node = std::make_unique<Expr>();
        node->kind = Expr::Kind::Compare;
        const Token& field = left.kind == TokenKind::Name ? left : right;
        const Token& constant = left.kind == TokenKind::Name ? right : left;
        node->field = field.text;
        node->op = left.kind == TokenKind::Name ? toOp(op.kind) : mirrored(toOp(op.kind));
        node->isString = constant.kind == TokenKind::String;
        // The number stays text because its meaning depends on the field's type, which is not
        // known while parsing.
        node->constant = constant.text;
        return node;
    }

    std::vector<Token> m_tokens;
    std::size_t m_pos = 0;
};

} // namespace

std::unique_ptr<Expr> parse(const QString& text)
{
    // The whole text is tokenized before parsing starts, so a bad character near the end is
    // reported ahead of a grammar error near the beginning.
    return Parser(tokenize(text)).parseAll();
}

} // namespace filter
