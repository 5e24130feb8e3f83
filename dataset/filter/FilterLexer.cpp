// SPDX-License-Identifier: GPL-3.0-or-later
// Splits a filter text into tokens.
#include "dataset/filter/FilterLexer.h"

#include "dataset/filter/FilterError.h"

namespace filter {

namespace {

// Turns a filter text into a flat list of tokens in one pass from left to right, and words tokens
// for error messages. tokenize() picks a branch from the character at the read position; the
// branch finds where its token ends and passes both ends to a shared lambda, which stores the
// token and moves the position on. A finished list closes with an End token, which lets a reader
// look ahead without a bounds check. Bad input raises a Syntax error instead of returning a
// partial list.
bool startsName(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool continuesName(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

FilterError syntaxError(const QString& message)
{
    return FilterError(FilterError::Kind::Syntax, message);
}

} // namespace

std::vector<Token> tokenize(const QString& text)
{
    std::vector<Token> tokens;
    const qsizetype n = text.size();
    qsizetype i = 0;
    // A null value means "take the source text between start and end". Moving i here is what
    // advances the main loop past a token.
    auto add = [&](TokenKind kind, qsizetype start, qsizetype end, QString value = {}) {
        if (value.isNull())
            value = text.mid(start, end - start);
        tokens.push_back(Token{kind, value, int(start)});
        i = end;
    };
    while (i < n) {
        const QChar c = text.at(i);
        if (c.isSpace()) {
            ++i;
        } else if (c == u'(') {
            add(TokenKind::LeftParen, i, i + 1);
        } else if (c == u')') {
            add(TokenKind::RightParen, i, i + 1);
        } else if (c == u'=') {
            add(TokenKind::Equal, i, i + 1);
        } else if (c == u'<') {
            // The two-character operators are tried first; otherwise "<=" would come out as Less
            // followed by Equal.
            if (i + 1 < n && text.at(i + 1) == u'>')
                add(TokenKind::NotEqual, i, i + 2);
            else if (i + 1 < n && text.at(i + 1) == u'=')
                add(TokenKind::LessEqual, i, i + 2);
            else
                add(TokenKind::Less, i, i + 1);
        } else if (c == u'>') {
            if (i + 1 < n && text.at(i + 1) == u'=')
                add(TokenKind::GreaterEqual, i, i + 2);
            else
                add(TokenKind::Greater, i, i + 1);
        } else if (c == u'\'') {
            QString value;
            qsizetype j = i + 1;
            for (;;) {
                if (j >= n)
                    throw syntaxError(QStringLiteral("Unterminated string constant"));
                if (text.at(j) == u'\'') {
                    // A doubled quote adds one quote and reading goes on: 'it''s' yields it's.
                    if (j + 1 < n && text.at(j + 1) == u'\'') {
                        value += u'\'';
                        j += 2;
                        continue;
                    }
                    break;
                }
                value += text.at(j++);
            }
            // For '' nothing was appended and value is still null, which the lambda would replace
            // by the source text, quotes included. An empty but non-null string prevents that.
            if (value.isNull())
                value = QLatin1String("");
            add(TokenKind::String, i, j + 1, value);
        } else if (c == u'[') {
            // The name runs to the first closing bracket, so it cannot contain one. Blanks inside
            // are kept; trimming serves only the emptiness test.
            const qsizetype close = text.indexOf(u']', i + 1);
            if (close < 0)
                throw syntaxError(QStringLiteral("Unterminated field name"));
            const QString name = text.mid(i + 1, close - i - 1);
            if (name.trimmed().isEmpty())
                throw syntaxError(QStringLiteral("Field name expected but [] found"));
            add(TokenKind::Name, i, close + 1, name);
        } else if (c.isDigit() || ((c == u'-' || c == u'.') && i + 1 < n && text.at(i + 1).isDigit())) {
            // A sign belongs to the number, and a second point ends it: 1.2.3 gives 1.2 and then
            // .3.
            qsizetype j = i + 1;
            bool point = c == u'.';
            while (j < n && (text.at(j).isDigit() || (text.at(j) == u'.' && !point))) {
                point = point || text.at(j) == u'.';
                ++j;
            }
            if (j < n && continuesName(text.at(j)))
                throw syntaxError(QStringLiteral("Invalid number '%1'").arg(text.mid(i, j - i + 1)));
            add(TokenKind::Number, i, j);
        } else if (startsName(c)) {
            qsizetype j = i + 1;
            while (j < n && continuesName(text.at(j)))
                ++j;
            const QString word = text.mid(i, j - i);
            // Keywords match in any letter case. A field with such a name can still be written in
            // brackets, as [or], because that branch skips this test.
            if (word.compare(QLatin1String("and"), Qt::CaseInsensitive) == 0)
                add(TokenKind::And, i, j);
            else if (word.compare(QLatin1String("or"), Qt::CaseInsensitive) == 0)
                add(TokenKind::Or, i, j);
            else if (word.compare(QLatin1String("not"), Qt::CaseInsensitive) == 0)
                add(TokenKind::Not, i, j);
            else
                add(TokenKind::Name, i, j);
        } else {
            throw syntaxError(QStringLiteral("Invalid filter expression character: '%1'").arg(c));
        }
    }
    tokens.push_back(Token{TokenKind::End, QString(), int(n)});
    return tokens;
}

// Quotes are doubled again and names get brackets, so the message shows a form the filter language
// accepts.
QString describe(const Token& token)
{
    switch (token.kind) {
    case TokenKind::End:
        return QStringLiteral("end of expression");
    case TokenKind::String:
        return QStringLiteral("'%1'").arg(QString(token.text).replace(u'\'', QLatin1String("''")));
    case TokenKind::Name:
        return QStringLiteral("[%1]").arg(token.text);
    default:
        return QStringLiteral("'%1'").arg(token.text);
    }
}

} // namespace filter
