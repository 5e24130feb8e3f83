// SPDX-License-Identifier: GPL-3.0-or-later
// Watching a table file's header through a shared mapping.
#include "dataset/HeaderWatch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace dataset {

HeaderWatch::HeaderWatch(const std::filesystem::path& file)
{
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st
    {
    };
    const long page = ::sysconf(_SC_PAGESIZE);
    // Only a whole first page is mapped: touching a mapped page that lies past the end of the file would fault.
    if (::fstat(fd, &st) == 0 && page > 0 && std::size_t(page) >= kWatched && st.st_size >= page) {
        void* map = ::mmap(nullptr, std::size_t(page), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            m_map = static_cast<const std::uint8_t*>(map);
            m_mapSize = std::size_t(page);
        }
    }
    ::close(fd);
}

HeaderWatch::~HeaderWatch()
{
    if (m_map)
        ::munmap(const_cast<std::uint8_t*>(m_map), m_mapSize);
}

void HeaderWatch::remember()
{
    if (!m_map)
        return;
    std::memcpy(m_saved.data(), m_map, kWatched);
    m_remembered = true;
}

} // namespace dataset
