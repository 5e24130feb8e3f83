// SPDX-License-Identifier: GPL-3.0-or-later
// Parsing and printing of field lists in the short type-code notation.
#include "tools/pennadex-db/FieldList.h"

#include <cctype>
#include <charconv>
#include <stdexcept>

namespace pennadexdb {

using paradox::FieldType;

namespace {

// Turns the short field notation into a table design and turns fields back into that notation,
// with one table of type letters serving both directions. parseFieldList cuts the list at its
// commas and hands each item to parseItem, which checks what can be judged from one field alone:
// its type, size and name. The rules that span several fields, key order and unique names, are
// kept by parseFieldList. Mistakes in a list are reported as std::invalid_argument with the item
// or name quoted.
struct TypeLetter
{
    char letter;
    FieldType type;
    const char* name;
};

// Letters and types must each stay unique: parseItem looks up by letter, typeName and typeCode by
// type. Letters are stored in upper case because parseItem converts what it reads before
// comparing.
constexpr TypeLetter typeLetters[] = {
    {'A', FieldType::Alpha, "Alpha"},
    {'D', FieldType::Date, "Date"},
    {'S', FieldType::Short, "Short"},
    {'I', FieldType::Long, "Long"},
    {'$', FieldType::Currency, "Currency"},
    {'N', FieldType::Number, "Number"},
    {'L', FieldType::Logical, "Logical"},
    {'M', FieldType::Memo, "Memo"},
    {'B', FieldType::Blob, "Binary"},
    {'F', FieldType::FormattedMemo, "Formatted memo"},
    {'O', FieldType::Ole, "OLE"},
    {'G', FieldType::Graphic, "Graphic"},
    {'T', FieldType::Time, "Time"},
    {'@', FieldType::Timestamp, "Timestamp"},
    {'+', FieldType::AutoInc, "Autoincrement"},
    {'#', FieldType::Bcd, "BCD"},
    {'Y', FieldType::Bytes, "Bytes"},
};

std::string_view trimmed(std::string_view text)
{
    // The cast to unsigned char is needed because std::isspace is undefined for negative values,
    // which bytes of non-ASCII names can be where char is signed.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Types whose size is a leader size, which may be left out of the notation.
bool isBlobType(FieldType type)
{
    return type == FieldType::Memo || type == FieldType::Blob || type == FieldType::FormattedMemo
        || type == FieldType::Ole || type == FieldType::Graphic;
}

paradox::FieldSpec parseItem(std::string_view item, bool& isKey)
{
    const std::string quoted = "'" + std::string(item) + "'";
    // The last blank is the separator, so names may contain blanks themselves: "First Name A30"
    // gives the name "First Name" and the code "A30".
    const auto space = item.find_last_of(" \t");
    if (space == std::string_view::npos)
        throw std::invalid_argument("field " + quoted + " needs a name and a type, e.g. 'Name A30'");
    const std::string_view name = trimmed(item.substr(0, space));
    std::string_view code = item.substr(space + 1);
    // The key mark comes off before the type is read. For "Id +*" this leaves "+"; for "Id *"
    // nothing is left, which is reported as a missing type.
    isKey = !code.empty() && code.back() == '*';
    if (isKey)
        code.remove_suffix(1);
    if (code.empty())
        throw std::invalid_argument("field " + quoted + " has no type");

    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(code.front())));
    const TypeLetter* found = nullptr;
    for (const TypeLetter& candidate : typeLetters) {
        if (candidate.letter == letter)
            found = &candidate;
    }
    if (!found)
        throw std::invalid_argument("field " + quoted + ": unknown type '" + std::string(1, code.front()) + "'");

    paradox::FieldSpec design;
    design.name = std::string(name);
    design.type = found->type;
    const std::string_view digits = code.substr(1);
    // Stays -1 when no digits follow the letter, so that a size left out can be told from an
    // explicit 0.
    int number = -1;
    if (!digits.empty()) {
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // Checking the end as well as the error rejects sizes with something after the digits,
        // such as "A20x".
        if (error != std::errc() || end != digits.data() + digits.size())
            throw std::invalid_argument("field " + quoted + ": '" + std::string(digits) + "' is not a size");
    }

    switch (design.type) {
    case FieldType::Alpha:
    case FieldType::Bytes:
        // The size is mandatory here: a plain "A" arrives as -1 and is refused by the same test.
        if (number < 1 || number > 255)
            throw std::invalid_argument("field " + quoted + ": the size must be between 1 and 255");
        design.size = number;
        break;
    case FieldType::Bcd:
        if (number < 0 || number > 32)
            throw std::invalid_argument("field " + quoted + ": BCD takes 0 to 32 decimals, e.g. '#2'");
        design.size = number;
        break;
    case FieldType::Memo:
        // Unlike the other blob types, a memo may not have a leader of 0; plain "M" gets 10.
        if (number == 0 || number > 240)
            throw std::invalid_argument("field " + quoted + ": a memo leader is 1 to 240 bytes");
        design.size = number < 0 ? 10 : number;
        break;
    default:
        // Binary, formatted memo, OLE and graphic fields end up here with a default leader of 0.
        // For the remaining types any size is an error, so "D8" is refused while "D" passes.
        if (isBlobType(design.type)) {
            if (number > 240)
                throw std::invalid_argument("field " + quoted + ": a leader is at most 240 bytes");
            design.size = number < 0 ? 0 : number;
        } else if (number >= 0) {
            throw std::invalid_argument("field " + quoted + ": type '" + std::string(1, letter) + "' takes no size");
        }
        break;
    }
    if (design.name.empty())
        throw std::invalid_argument("field " + quoted + " has no name");
    if (design.name.size() > 25)
        throw std::invalid_argument("field name '" + design.name + "' is longer than 25 characters");
    return design;
}

} // namespace

paradox::TableSpec parseFieldList(std::string_view list)
{
    paradox::TableSpec design;
    // Set by the first field without a key mark. A key mark after that is an error, so the key is
    // always the first design.keyFields fields and a count is enough to describe it.
    bool keyEnded = false;
    while (!list.empty()) {
        const auto comma = list.find(',');
        // With no comma left, find gives npos and substr takes the whole rest; the next line then
        // empties the list, which ends the loop.
        const std::string_view item = trimmed(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        if (item.empty())
            throw std::invalid_argument("the field list has an empty item");
        bool isKey = false;
        paradox::FieldSpec field = parseItem(item, isKey);
        if (isKey && keyEnded)
            throw std::invalid_argument("key field '" + field.name + "' must come before the other fields");
        if (!isKey)
            keyEnded = true;
        else
            ++design.keyFields;
        for (const paradox::FieldSpec& earlier : design.fields) {
            // Names are compared without regard to case, so "Name" and "NAME" clash. Comparing the
            // lengths first also keeps the index within both names.
            bool same = earlier.name.size() == field.name.size();
            for (std::size_t i = 0; same && i < field.name.size(); ++i)
                same = std::tolower(static_cast<unsigned char>(earlier.name[i]))
                    == std::tolower(static_cast<unsigned char>(field.name[i]));
            if (same)
                throw std::invalid_argument("field name '" + field.name + "' appears twice");
        }
        design.fields.push_back(std::move(field));
    }
    if (design.fields.empty())
        throw std::invalid_argument("the field list is empty");
    return design;
}

const char* typeName(FieldType type)
{
    for (const TypeLetter& candidate : typeLetters) {
        if (candidate.type == type)
            return candidate.name;
    }
    return "Unknown";
}

std::string typeCode(const paradox::Field& field)
{
    for (const TypeLetter& candidate : typeLetters) {
        if (candidate.type != field.type)
            continue;
        // The sizes of a blob field here include 10 bytes beyond the leader that the notation
        // counts: a size of 30 is written as "M20".
        std::string code(1, candidate.letter);
        if (field.type == FieldType::Alpha || field.type == FieldType::Bytes)
            code += std::to_string(field.size);
        else if (field.type == FieldType::Bcd)
            code += std::to_string(field.decimals);
        else if (isBlobType(field.type))
            code += std::to_string(field.size - 10);
        return code;
    }
    // A type that is not in the table shows as its number after a question mark.
    return "?" + std::to_string(static_cast<int>(field.type));
}

} // namespace pennadexdb
