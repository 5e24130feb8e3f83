// SPDX-License-Identifier: GPL-3.0-or-later
// The contact generator: weighted Italian names, numbers by the national plan, e-mails and short notes.
#include "bench/Contacts.h"

#include <array>
#include <string_view>

namespace bench {

namespace {

// An entry is drawn with probability weight / sum of its table's weights, so weights matter only
// relative to each other. Changing a weight, or the order of the entries, changes the contacts
// that a given seed yields.
struct Weighted
{
    std::string_view text;
    std::uint32_t weight;
};

// Frequent names first, with rough national frequencies; accents and elided articles as Italians write them.
constexpr Weighted kFirstNames[] = {
    {"Giuseppe", 40},   {"Maria", 40},      {"Giovanni", 30},  {"Anna", 30},     {"Antonio", 30},   {"Francesco", 28},
    {"Giuseppina", 14}, {"Rosa", 14},       {"Mario", 22},     {"Luigi", 18},    {"Angela", 16},    {"Giovanna", 14},
    {"Teresa", 12},     {"Lucia", 12},      {"Carmela", 10},   {"Rosaria", 6},   {"Rosario", 8},    {"Rossella", 7},
    {"Salvatore", 16},  {"Vincenzo", 14},   {"Pietro", 12},    {"Paolo", 14},    {"Marco", 18},     {"Luca", 18},
    {"Andrea", 16},     {"Alessandro", 14}, {"Francesca", 16}, {"Chiara", 12},   {"Sara", 12},      {"Giulia", 14},
    {"Martina", 10},    {"Federica", 8},    {"Valentina", 10}, {"Silvia", 8},    {"Elena", 10},     {"Laura", 10},
    {"Roberto", 12},    {"Stefano", 12},    {"Matteo", 12},    {"Davide", 10},   {"Simone", 10},    {"Lorenzo", 10},
    {"Niccolò", 5},     {"Nicolò", 4},      {"Mosè", 1},       {"Noè", 1},       {"Gioacchino", 2}, {"Raffaele", 6},
    {"Domenico", 8},    {"Carmine", 4},     {"Gennaro", 4},    {"Ciro", 3},      {"Pasquale", 5},   {"Gaetano", 4},
    {"Benedetta", 3},   {"Ludovica", 2},    {"Beatrice", 5},   {"Aurora", 5},    {"Ginevra", 3},    {"Vittoria", 4},
    {"Assunta", 3},     {"Immacolata", 3},  {"Concetta", 4},   {"Filomena", 3},  {"Nunzia", 2},     {"Agata", 2},
    {"Ettore", 2},      {"Ugo", 2},         {"Ottavio", 1},    {"Zeno", 1},      {"Ilaria", 5},     {"Irene", 4},
    {"Emanuele", 6},    {"Fabrizio", 5},    {"Gianluca", 5},   {"Pierluigi", 3}, {"Gianmarco", 2},  {"Maria Grazia", 4},
    {"Anna Maria", 5},  {"Maria Rosa", 3},  {"Gian Paolo", 2}, {"Donatella", 3}, {"Ornella", 2},    {"Loredana", 3},
};

// The accented letters here are lower-case vowels whose UTF-8 form starts with byte C3. mailPart
// and the capitalising step in next() both look for that byte, so a letter from another range
// would need changes there.
constexpr Weighted kSurnames[] = {
    {"Rossi", 60},     {"Russo", 50},     {"Ferrari", 40},     {"Esposito", 40},  {"Bianchi", 30},   {"Romano", 30},
    {"Colombo", 28},   {"Ricci", 26},     {"Marino", 26},      {"Greco", 26},     {"Bruno", 24},     {"Gallo", 24},
    {"Conti", 22},     {"De Luca", 22},   {"Mancini", 20},     {"Costa", 20},     {"Giordano", 20},  {"Rizzo", 18},
    {"Lombardi", 18},  {"Moretti", 18},   {"Barbieri", 14},    {"Fontana", 14},   {"Santoro", 14},   {"Mariani", 14},
    {"Rinaldi", 12},   {"Caruso", 12},    {"Ferrara", 12},     {"Galli", 12},     {"Martini", 12},   {"Leone", 12},
    {"Longo", 10},     {"Gentile", 10},   {"Martinelli", 10},  {"Vitale", 10},    {"Lombardo", 10},  {"Serra", 10},
    {"Coppola", 10},   {"De Santis", 10}, {"D'Angelo", 10},    {"Marchetti", 9},  {"Parisi", 9},     {"Villa", 9},
    {"Conte", 9},      {"Ferraro", 9},    {"Ferri", 8},        {"Fabbri", 8},     {"Bianco", 8},     {"Marini", 8},
    {"Grasso", 8},     {"Valentini", 8},  {"Messina", 8},      {"Sala", 8},       {"De Angelis", 8}, {"Gatti", 8},
    {"Pellegrini", 7}, {"Palumbo", 7},    {"Sanna", 7},        {"Farina", 7},     {"Rizzi", 7},      {"Monti", 7},
    {"Cattaneo", 6},   {"Morelli", 6},    {"Amato", 6},        {"Silvestri", 6},  {"Mazza", 6},      {"Testa", 6},
    {"Grassi", 6},     {"Pellegrino", 6}, {"Carbone", 6},      {"Giuliani", 6},   {"Benedetti", 6},  {"Barone", 6},
    {"Rossetti", 5},   {"Rosati", 5},     {"Rossini", 4},      {"Rosselli", 3},   {"Rosa", 4},       {"Rossano", 2},
    {"D'Amico", 6},    {"Dell'Acqua", 4}, {"D'Alessandro", 5}, {"Dell'Orto", 3},  {"D'Agostino", 4}, {"Lo Presti", 3},
    {"Cantù", 2},      {"Lucà", 2},       {"Mazzà", 1},        {"Paternò", 2},    {"Nicolò", 1},     {"Dell'Utri", 1},
    {"Fortunato", 4},  {"Orlando", 5},    {"Basile", 5},       {"Sorrentino", 5}, {"Cirillo", 4},    {"Piras", 5},
    {"Ruggiero", 4},   {"Zanetti", 4},    {"Bernardi", 4},     {"Neri", 4},       {"Negri", 4},      {"Zanella", 2},
};

// One in 5000 contacts carries this surname: the benchmarks' rare prefix.
constexpr std::string_view kRareSurname = "Quagliarella";

// Mobile prefixes; 333 is weighted up because the benchmarks search for it.
constexpr Weighted kMobilePrefixes[] = {
    {"320", 4}, {"328", 5}, {"329", 4}, {"330", 3}, {"333", 8}, {"335", 4}, {"338", 5},
    {"339", 5}, {"340", 4}, {"345", 3}, {"347", 5}, {"348", 4}, {"349", 4}, {"366", 2},
    {"368", 2}, {"380", 2}, {"388", 2}, {"389", 2}, {"391", 1}, {"392", 2}, {"393", 2},
};

// Area codes with the length of the subscriber number that follows.
struct Area
{
    // Kept as text because the leading zero belongs to the number.
    std::string_view code;
    int digits;
};
// Drawn with equal chances, unlike the weighted tables. Most entries come to ten digits, as 02 + 8
// or 0332 + 6 do; some, such as 070 + 6, come to nine.
constexpr Area kAreas[] = {
    {"02", 8},   {"06", 8},   {"011", 7},  {"010", 7},  {"051", 7},  {"055", 7},  {"081", 7},
    {"091", 7},  {"070", 6},  {"080", 7},  {"041", 7},  {"045", 6},  {"049", 7},  {"071", 6},
    {"0332", 6}, {"0471", 6}, {"0883", 6}, {"0923", 6}, {"0961", 6}, {"0541", 6},
};

constexpr std::string_view kDomains[] = {
    "posta.it",
    "esempio.it",
    "casella.it",
    "rete.it",
    "studio.it",
    "comune.example.it",
    "azienda.it",
    "mail.it",
};

// next() copies a note uncut, so an entry must fit the 100 characters of the field. Some hold
// commas or double quotes, which a CSV writer has to quote.
constexpr std::string_view kNotes[] = {
    "Cugino di Marco",
    "Idraulico, chiamare dopo le 18",
    "Compleanno il 12 marzo",
    "Collega d'ufficio",
    "Medico di famiglia",
    "Amica dell'università",
    "Non chiamare la domenica",
    "Commercialista - studio in via Garibaldi 14",
    "Vicino di casa, ha le chiavi",
    "Elettricista di fiducia",
    "Rosticceria sotto casa",
    "Ex compagno di liceo",
    "Parrucchiera, martedì chiuso",
    "Avvocato (pratica condominio)",
    "Zia di Giulia",
    "Meccanico: tagliando a ottobre",
    "Babysitter, disponibile il giovedì",
    "Dentista - richiamare per l'appuntamento",
    "Allenatore di calcetto",
    "Fornitore caffè per l'ufficio",
    "Socio del circolo",
    "Può darsi che cambi numero",
    "333: numero vecchio, non più attivo",
    "Ristorante \"Da Mimì\"",
};

// Walks the table, taking each weight off DRAW until the rest falls inside an entry. With the
// mobile prefixes, draw 10 passes 320 (10 - 4 = 6) and 328 (6 - 5 = 1) and stops at 329, as 1 is
// below 4. DRAW should be below totalWeight of the same table.
template <std::size_t N> std::string_view pick(const Weighted (&table)[N], std::uint32_t draw)
{
    for (const Weighted& w : table) {
        if (draw < w.weight)
            return w.text;
        draw -= w.weight;
    }
    // Reached only when DRAW is not below the sum of the weights; the last entry then stands in.
    return table[N - 1].text;
}

// Summed from the table itself, so the bound for pick follows every edit. The mobile prefixes add
// up to 73, which gives 333 a chance of 8 in 73, about 11 %.
template <std::size_t N> constexpr std::uint32_t totalWeight(const Weighted (&table)[N])
{
    std::uint32_t sum = 0;
    for (const Weighted& w : table)
        sum += w.weight;
    return sum;
}

// Lower-case ASCII for an e-mail address: accents dropped, apostrophes and spaces removed.
std::string mailPart(std::string_view utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(utf8[i]);
        // C3 opens a two-byte UTF-8 letter, and the ++i below consumes its second byte, so that it
        // is not looked at again as a character. "Niccolò" ends in C3 B2 and becomes "niccolo".
        // Second bytes outside the ranges listed add nothing.
        if (c == 0xC3 && i + 1 < utf8.size()) {
            // Only the grave and acute vowels of the lists above occur.
            const unsigned char t = static_cast<unsigned char>(utf8[++i]);
            if (t >= 0xA0 && t <= 0xA5)
                out += 'a';
            else if (t >= 0xA8 && t <= 0xAB)
                out += 'e';
            else if (t >= 0xAC && t <= 0xAF)
                out += 'i';
            else if (t >= 0xB2 && t <= 0xB6)
                out += 'o';
            else if (t >= 0xB9 && t <= 0xBC)
                out += 'u';
        } else if (c >= 'A' && c <= 'Z') {
            // Capitals lie 32 below their small letters in ASCII. Whatever matches no branch, such
            // as an apostrophe or a space, is dropped: "D'Angelo" gives "dangelo" and "Maria
            // Grazia" gives "mariagrazia".
            out += static_cast<char>(c + 32);
        } else if (c >= 'a' && c <= 'z') {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

ContactGenerator::ContactGenerator(std::uint64_t seed)
    : m_state(seed)
{ }

// splitmix64: tiny, fast and the same everywhere (the standard engines' distributions are not).
std::uint64_t ContactGenerator::random()
{
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

std::uint32_t ContactGenerator::below(std::uint32_t bound)
{
    // Scales the upper 32 random bits to 0..BOUND-1: the product is taken in 64 bits, where it
    // cannot overflow, and its upper half is the result. With BOUND 10, a draw of 0x80000000 gives
    // 5. Each call uses exactly one random(), with no retries.
    return static_cast<std::uint32_t>((random() >> 32) * bound >> 32);
}

std::string ContactGenerator::digits(int count)
{
    // Built digit by digit as text, so leading zeros stay and COUNT is the exact length.
    std::string out;
    for (int i = 0; i < count; ++i)
        out += static_cast<char>('0' + below(10));
    return out;
}

std::string ContactGenerator::landline()
{
    const Area& area = kAreas[below(std::size(kAreas))];
    // Written the ways people write them: "06 12345678", "06-12345678", "0612345678".
    const char* separators[] = {" ", "-", "", "/"};
    // The longest form has 11 characters, as in "06-12345678", well within the 20 of the telephone
    // fields.
    return std::string(area.code) + separators[below(4)] + digits(area.digits);
}

std::string ContactGenerator::mobile()
{
    const std::string_view prefix = pick(kMobilePrefixes, below(totalWeight(kMobilePrefixes)));
    // One number in three is written without a space, "3331234567"; the others read "333 1234567".
    return std::string(prefix) + (below(3) == 0 ? "" : " ") + digits(7);
}

// Every field is decided by draws from the one shared stream, so adding, removing or moving a draw
// changes all that follows for the same seed. A field whose draw fails stays empty, which means
// blank. Surnames with accents are never capitalised, because the byte-wise conversion would leave
// the accented letter small.
Contact ContactGenerator::next()
{
    Contact c;
    c.nome = pick(kFirstNames, below(totalWeight(kFirstNames)));
    // The rare surname is a chance per contact, not a fixed count: 10000 contacts hold about two,
    // not exactly two.
    c.cognome
        = below(5000) == 0 ? std::string(kRareSurname) : std::string(pick(kSurnames, below(totalWeight(kSurnames))));
    // Some contacts are written surname-only or with a capitalised surname, as old address books are.
    if (below(40) == 0)
        c.nome.clear();
    else if (below(25) == 0 && c.cognome.find('\xC3') == std::string::npos)
        for (char& ch : c.cognome)
            if (ch >= 'a' && ch <= 'z')
                ch = static_cast<char>(ch - 32);

    // Draws 0 to 5 give a landline, 6 and 7 a mobile number, and 8 and 9 leave the field blank:
    // 60, 20 and 20 %.
    const std::uint32_t phones = below(10);
    if (phones < 6)
        c.telefono = landline();
    else if (phones < 8)
        c.telefono = mobile();
    // Drawn independently of the first number, so a contact may have two mobile numbers or no
    // number at all.
    if (below(10) < 7)
        c.telefonoCell = mobile();
    if (below(8) == 0)
        c.telefonoAltro = below(2) ? landline() : mobile();

    if (below(10) < 6) {
        // When the first name was cleared, the surname fills both halves, as in "rossi.rossi".
        // Capitalised surnames come out small again through mailPart.
        std::string local
            = mailPart(c.nome.empty() ? c.cognome : c.nome) + (below(2) ? "." : "_") + mailPart(c.cognome);
        // The number is 0 to 99 without padding, so 7 is added as "7".
        if (below(3) == 0)
            local += std::to_string(below(100));
        c.email = local + "@" + std::string(kDomains[below(std::size(kDomains))]);
        // Keeps the address within the 50 characters of the field. With the present lists the
        // longest possible is 45, the rare surname twice with a two-digit number at
        // comune.example.it, so the cut acts only if longer entries are added. The text is plain
        // ASCII, so no letter can be split.
        if (c.email.size() > 50)
            c.email.resize(50);
    }
    if (below(10) < 3)
        c.note = kNotes[below(std::size(kNotes))];
    return c;
}

} // namespace bench
