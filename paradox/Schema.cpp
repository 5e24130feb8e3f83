// SPDX-License-Identifier: GPL-3.0-or-later
// The kinds of field.
#include "paradox/Schema.h"

namespace paradox {

bool Field::isBlob() const
{
    return type == FieldType::Memo || type == FieldType::Blob || type == FieldType::FormattedMemo
        || type == FieldType::Ole || type == FieldType::Graphic;
}

bool Field::isText() const
{
    return type == FieldType::Alpha || type == FieldType::Memo;
}

} // namespace paradox
