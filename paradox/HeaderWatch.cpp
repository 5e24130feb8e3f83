// SPDX-License-Identifier: GPL-3.0-or-later
// Watching a table's header through a shared mapping.
#include "paradox/HeaderWatch.h"

namespace paradox {

HeaderWatch::HeaderWatch(std::unique_ptr<File::Mapping> mapping)
    : m_mapping(std::move(mapping))
{
    if (m_mapping && m_mapping->size() >= kWatched)
        m_map = m_mapping->data();
}

void HeaderWatch::remember()
{
    if (!m_map)
        return;
    std::memcpy(m_saved.data(), m_map, kWatched);
    m_remembered = true;
}

} // namespace paradox
