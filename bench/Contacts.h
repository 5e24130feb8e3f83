// SPDX-License-Identifier: GPL-3.0-or-later
// Synthetic Italian contacts for the benchmarks: the same N contacts for every seed-free run, in every store.
#ifndef PENNADEX_BENCH_CONTACTS_H
#define PENNADEX_BENCH_CONTACTS_H

#include <cstdint>
#include <string>

namespace bench {

// One contact in the field order of the contact table; UTF-8, empty for a blank field.
struct Contact
{
    std::string nome; // Alpha 20
    std::string cognome; // Alpha 30
    std::string telefono; // Alpha 20
    std::string telefonoCell; // Alpha 20
    std::string email; // Alpha 50
    std::string note; // Alpha 100
    std::string telefonoAltro; // Alpha 20
};

// Deterministic stream of contacts: contact I is the same on every machine and in every run, whatever N.
class ContactGenerator
{
public:
    explicit ContactGenerator(std::uint64_t seed = 0x5EED'1A7A'2026ULL);
    Contact next();

private:
    std::uint64_t random();
    std::uint32_t below(std::uint32_t bound);
    std::string digits(int count);
    std::string landline();
    std::string mobile();

    std::uint64_t m_state;
};

} // namespace bench

#endif
