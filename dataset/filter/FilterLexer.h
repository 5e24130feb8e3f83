// SPDX-License-Identifier: GPL-3.0-or-later
// Splits a filter text into tokens: names, [bracketed names], 'strings', numbers, operators and parentheses.
#ifndef PENNADEX_DATASET_FILTER_FILTERLEXER_H
#define PENNADEX_DATASET_FILTER_FILTERLEXER_H

#include <QString>

#include <vector>

namespace filter {

enum class TokenKind {
    Name, // a field name: Nome, [e-mail]
    String, // 'text' with '' read as one quote; text() holds the characters between the quotes
    Number, // 12, -3.5
    Equal, // =
    NotEqual, // <>
    Less, // <
    Greater, // >
    LessEqual, // <=
    GreaterEqual, // >=
    And,
    Or,
    Not,
    LeftParen,
    RightParen,
    End,
};

struct Token
{
    TokenKind kind = TokenKind::End;
    QString text; // the name, the string's characters or the number as written; the source text otherwise
    int position = 0;
};

// Throws FilterError (Syntax) on an unterminated string or name and on a character the language does not use.
std::vector<Token> tokenize(const QString& text);

// How a token is named in error messages.
QString describe(const Token& token);

} // namespace filter

#endif
