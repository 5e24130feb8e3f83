/* SPDX-License-Identifier: GPL-3.0-or-later */
/* pxtool: reads and writes Paradox tables through pxlib, the independent implementation the interop tests trust.
 *
 *   pxtool dump TABLE.DB [--blob FILE.MB]
 *       Prints the records in block-chain order as TSV: a header row of field names, then one row per record.
 *   pxtool create TABLE.DB FIELDLIST TSV [--blob FILE.MB] [--index FILE.PX] [-c CODEPAGE] [-v 5|7] [-b BLOCKKB]
 *                 [--password PASSWORD]
 *       Writes a new table from FIELDLIST (one field a line: name, a tab, a type code such as A20, M20, #2, +*; lines
 *       starting with '#' are comments) and the rows of TSV (a header row, then values in the text form below; an
 *       empty cell or \N is blank). A keyed table's rows are sorted by their stored key bytes first, since pxlib
 *       appends in the order given; a blank autoincrement gets the next number. With --password the data blocks are
 *       enciphered (not with blob fields: pxlib would write their .MB in the clear).
 *   pxtool index TABLE.DB FILE.PX
 *       Reads the primary index with pxlib, attaches it to the table (pxlib checks that its level-1 entries cover
 *       the table's records) and prints one line per entry: level, block, record count.
 *
 * Text form of values, the same as the engine's formatValue(): blank is an empty cell; Alpha and memo text in
 * UTF-8; Short, Long and autoincrement in decimal; Number and Currency as %.15g, or %.17g when that does not read
 * back to the same double; Date YYYY-MM-DD (year %04d: -001 is the year before 0000); Time HH:MM:SS with .mmm when
 * there are milliseconds ("<invalid time " MS ">" outside a day); Timestamp the two joined by a space, for the day
 * the rounded milliseconds fall in, counted down ("<invalid timestamp " MS ">" past a Long's days); Logical true
 * or false; BCD plain decimal text with the field's decimals ("<invalid BCD " and the 17 bytes in hex and ">" when a
 * digit is not one); Bytes, binary, formatted memo, graphic and OLE values in lower-case hex. In TSV a backslash,
 * tab, line feed and carriage return inside a value are written \\, \t, \n and \r.
 *
 * pxlib 0.6.8 has bugs worked around here: its 4-byte and 8-byte getters do not see blank values on 64-bit
 * machines (we test for all-zero bytes first), its Bytes getter takes a value starting with a zero byte for blank
 * (we copy Bytes values ourselves), opening an existing .MB overruns a stack buffer (we attach the
 * file without the block scan that overruns), BCD is read and written by us, refIntegrity is left uninitialised on
 * create (we clear it) and the .MB is not padded to whole 4 KB blocks (we pad it).
 */
#include <paradox.h>

#include <errno.h>
#include <iconv.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>

/* Exported by pxlib 0.6.8 but not declared in its header. */
pxstream_t* px_stream_new_file(pxdoc_t* pxdoc, int mode, int close, FILE* fp);
ssize_t px_mb_read(pxblob_t* p, pxstream_t* dummy, size_t len, void* buffer);
int px_mb_seek(pxblob_t* p, pxstream_t* dummy, long offset, int whence);
long px_mb_tell(pxblob_t* p, pxstream_t* dummy);
ssize_t px_mb_write(pxblob_t* p, pxstream_t* dummy, size_t len, void* buffer);
mbhead_t* get_mb_head(pxblob_t* pxblob, pxstream_t* pxs);

static int errors = 0;

static void fail(const char* message, const char* detail)
{
    fprintf(stderr, "pxtool: %s%s%s\n", message, detail ? ": " : "", detail ? detail : "");
    exit(1);
}

static void errorHandler(pxdoc_t* p, int type, const char* message, void* data)
{
    (void)p;
    (void)data;
    fprintf(stderr, "pxlib: %s\n", message);
    if (type != PX_Warning)
        ++errors;
}

static pxdoc_t* newDoc(void)
{
    pxdoc_t* doc = PX_new2(errorHandler, NULL, NULL, NULL);
    if (!doc)
        fail("pxlib could not allocate a document", NULL);
    return doc;
}

/* ---- text and code pages ---- */

typedef struct
{
    char* data;
    size_t size;
    size_t capacity;
} Buffer;

static void append(Buffer* b, const char* data, size_t size)
{
    if (b->size + size + 1 > b->capacity) {
        b->capacity = (b->size + size + 1) * 2;
        b->data = realloc(b->data, b->capacity);
        if (!b->data)
            fail("out of memory", NULL);
    }
    memcpy(b->data + b->size, data, size);
    b->size += size;
    b->data[b->size] = 0;
}

static void appendText(Buffer* b, const char* text)
{
    append(b, text, strlen(text));
}

/* Converts SIZE bytes between encodings; returns a malloc'ed NUL-terminated string and its length. */
static char* convert(const char* to, const char* from, const char* data, size_t size, size_t* outSize, int* ok)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == (iconv_t)-1)
        fail("iconv cannot convert", from);
    size_t capacity = size * 4 + 8;
    char* out = malloc(capacity);
    char* in = (char*)data;
    size_t inLeft = size;
    char* o = out;
    size_t outLeft = capacity - 1;
    *ok = iconv(cd, &in, &inLeft, &o, &outLeft) != (size_t)-1;
    iconv_close(cd);
    *o = 0;
    if (outSize)
        *outSize = (size_t)(o - out);
    return out;
}

static char codePageName[32];

static char* toUtf8(const char* data, size_t size)
{
    int ok;
    char* text = convert("UTF-8", codePageName, data, size, NULL, &ok);
    if (!ok)
        fail("a stored text does not decode from", codePageName);
    return text;
}

static char* fromUtf8(const char* text, size_t* size)
{
    int ok;
    char* stored = convert(codePageName, "UTF-8", text, strlen(text), size, &ok);
    if (!ok)
        fail("a value cannot be written in the code page", text);
    return stored;
}

static void appendEscaped(Buffer* b, const char* text, size_t size)
{
    for (size_t i = 0; i < size; ++i) {
        switch (text[i]) {
        case '\\':
            appendText(b, "\\\\");
            break;
        case '\t':
            appendText(b, "\\t");
            break;
        case '\n':
            appendText(b, "\\n");
            break;
        case '\r':
            appendText(b, "\\r");
            break;
        default:
            append(b, text + i, 1);
        }
    }
}

static void appendHex(Buffer* b, const unsigned char* data, size_t size)
{
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(pair, sizeof pair, "%02x", data[i]);
        append(b, pair, 2);
    }
}

/* ---- dates, times, numbers ---- */

/* Day 1 is 0001-01-01 in the proleptic Gregorian calendar. */
static void civilFromDay(long day, int* y, int* m, int* d)
{
    long z = day - 1 + 719468 - 719162; /* days since 0000-03-01 */
    long era = (z >= 0 ? z : z - 146096) / 146097;
    long doe = z - era * 146097;
    long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = (int)(yoe + era * 400 + (*m <= 2));
}

static long dayFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    long yoe = y - era * 400;
    long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 719162 + 1;
}

static void appendDate(Buffer* b, long day)
{
    int y, m, d;
    char text[32];
    civilFromDay(day, &y, &m, &d);
    snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    appendText(b, text);
}

/* MS is a time of day. */
static void appendClock(Buffer* b, long long ms)
{
    char text[32];
    snprintf(text, sizeof text, "%02lld:%02lld:%02lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60);
    appendText(b, text);
    if (ms % 1000) {
        snprintf(text, sizeof text, ".%03lld", ms % 1000);
        appendText(b, text);
    }
}

static void appendTime(Buffer* b, long ms)
{
    char text[48];
    if (ms < 0 || ms >= 86400000) {
        snprintf(text, sizeof text, "<invalid time %ld>", ms);
        appendText(b, text);
        return;
    }
    appendClock(b, ms);
}

static void appendDouble(Buffer* b, double value)
{
    char text[64];
    snprintf(text, sizeof text, "%.15g", value);
    if (strtod(text, NULL) != value)
        snprintf(text, sizeof text, "%.17g", value);
    appendText(b, text);
}

static int parseDate(const char* text, long* day)
{
    int y, m, d, n = 0;
    if (sscanf(text, "%d-%d-%d%n", &y, &m, &d, &n) != 3)
        return 0;
    *day = dayFromCivil(y, m, d);
    return n;
}

static int parseTime(const char* text, long* ms)
{
    int h, mi, s, n = 0, frac = 0;
    if (sscanf(text, "%d:%d:%d%n", &h, &mi, &s, &n) != 3)
        return 0;
    if (text[n] == '.') {
        int digits = 0;
        ++n;
        while (text[n] >= '0' && text[n] <= '9') {
            if (digits++ < 3)
                frac = frac * 10 + (text[n] - '0');
            ++n;
        }
        while (digits++ < 3)
            frac *= 10;
    }
    *ms = ((h * 60L + mi) * 60L + s) * 1000L + frac;
    return n;
}

/* ---- BCD: 17 bytes, byte 0 = sign (0x80 positive) | 0x40 | decimals, then 32 digit nibbles ---- */

static int appendBcd(Buffer* b, const unsigned char* data, int decimals)
{
    int negative = !(data[0] & 0x80);
    char digits[33];
    for (int i = 0; i < 32; ++i) {
        int nibble = (data[1 + i / 2] >> (i % 2 ? 0 : 4)) & 0x0F;
        if (negative)
            nibble = 15 - nibble;
        if (nibble > 9)
            return 0;
        digits[i] = (char)('0' + nibble);
    }
    digits[32] = 0;
    int first = 0;
    while (first < 32 - decimals - 1 && digits[first] == '0')
        ++first;
    int zero = 1;
    for (int i = 0; i < 32; ++i)
        zero = zero && digits[i] == '0';
    if (negative && !zero)
        appendText(b, "-");
    append(b, digits + first, (size_t)(32 - decimals - first));
    if (decimals > 0) {
        appendText(b, ".");
        append(b, digits + 32 - decimals, (size_t)decimals);
    }
    return 1;
}

static void encodeBcd(unsigned char* out, const char* text, int decimals)
{
    int negative = text[0] == '-';
    if (negative || text[0] == '+')
        ++text;
    const char* point = strchr(text, '.');
    size_t whole = point ? (size_t)(point - text) : strlen(text);
    char digits[33];
    memset(digits, '0', 32);
    digits[32] = 0;
    if (whole > (size_t)(32 - decimals))
        fail("a BCD value has too many digits", text);
    memcpy(digits + 32 - decimals - whole, text, whole);
    if (point) {
        const char* fraction = point + 1;
        for (int i = 0; i < decimals && fraction[i]; ++i)
            digits[32 - decimals + i] = fraction[i];
    }
    memset(out, 0, 17);
    out[0] = (unsigned char)((negative ? 0x00 : 0x80) | 0x40 | decimals);
    for (int i = 0; i < 32; ++i) {
        int nibble = digits[i] - '0';
        if (nibble < 0 || nibble > 9)
            fail("not a BCD value", text);
        if (negative)
            nibble = 15 - nibble;
        out[1 + i / 2] |= (unsigned char)(nibble << (i % 2 ? 0 : 4));
    }
}

/* ---- dump ---- */

static int allZero(const unsigned char* data, int size)
{
    for (int i = 0; i < size; ++i) {
        if (data[i])
            return 0;
    }
    return 1;
}

static int isBlobType(int type)
{
    return type == pxfMemoBLOb || type == pxfBLOb || type == pxfFmtMemoBLOb || type == pxfOLE || type == pxfGraphic;
}

/* Attaches an existing .MB as PX_open_blob_fp() does, minus the block scan that overruns its stack buffer; the
 * scan only matters for writing. */
static void attachBlobFile(pxdoc_t* doc, const char* path)
{
    FILE* fp = fopen(path, "rb");
    if (!fp)
        fail("cannot open the blob file", path);
    pxblob_t* blob = PX_new_blob(doc);
    pxstream_t* stream = px_stream_new_file(doc, pxfFileRead, px_false, fp);
    if (!blob || !stream)
        fail("pxlib could not attach the blob file", path);
    blob->mb_stream = stream;
    blob->mb_name = strdup(path);
    blob->read = (size_t (*)(pxblob_t*, pxstream_t*, size_t, void*))px_mb_read;
    blob->seek = px_mb_seek;
    blob->tell = px_mb_tell;
    blob->write = (size_t (*)(pxblob_t*, pxstream_t*, size_t, void*))px_mb_write;
    blob->mb_head = get_mb_head(blob, stream);
    if (!blob->mb_head)
        fail("pxlib cannot read the header of the blob file", path);
    doc->px_blob = blob;
}

static void appendValue(Buffer* line, pxdoc_t* doc, pxfield_t* field, unsigned char* data)
{
    const int size = field->px_flen;
    if (allZero(data, size))
        return; /* blank */
    switch (field->px_ftype) {
    case pxfAlpha: {
        char* value = NULL;
        if (PX_get_data_alpha(doc, (char*)data, size, &value) > 0 && value) {
            char* text = toUtf8(value, strlen(value));
            appendEscaped(line, text, strlen(text));
            free(text);
            doc->free(doc, value);
        }
        break;
    }
    case pxfShort: {
        short value = 0;
        char text[16];
        PX_get_data_short(doc, (char*)data, size, &value);
        snprintf(text, sizeof text, "%d", value);
        appendText(line, text);
        break;
    }
    case pxfLong:
    case pxfAutoInc:
    case pxfDate:
    case pxfTime: {
        long value = 0;
        char text[32];
        PX_get_data_long(doc, (char*)data, size, &value);
        if (field->px_ftype == pxfDate) {
            appendDate(line, value);
        } else if (field->px_ftype == pxfTime) {
            appendTime(line, value);
        } else {
            snprintf(text, sizeof text, "%ld", value);
            appendText(line, text);
        }
        break;
    }
    case pxfNumber:
    case pxfCurrency:
    case pxfTimestamp: {
        double value = 0;
        PX_get_data_double(doc, (char*)data, size, &value);
        if (field->px_ftype == pxfTimestamp) {
            /* The nearest whole millisecond, in the day it falls in: division rounded down, not towards zero, so
             * that a moment before day 0 keeps a positive time of day. Days a Long cannot hold are not shown. */
            double whole = round(value);
            long long ms = fabs(whole) < 0x1p62 ? (long long)whole : 0;
            long long day = ms / 86400000, rest = ms % 86400000;
            if (rest < 0) {
                rest += 86400000;
                --day;
            }
            if (!(fabs(whole) < 0x1p62) || day < -2147483647LL || day > 2147483647LL) {
                appendText(line, "<invalid timestamp ");
                appendDouble(line, value);
                appendText(line, ">");
            } else {
                appendDate(line, (long)day);
                appendText(line, " ");
                appendClock(line, rest);
            }
        } else {
            appendDouble(line, value);
        }
        break;
    }
    case pxfLogical: {
        char value = 0;
        PX_get_data_byte(doc, (char*)data, size, &value);
        appendText(line, value ? "true" : "false");
        break;
    }
    case pxfBCD:
        if (!appendBcd(line, data, field->px_fdc)) {
            appendText(line, "<invalid BCD ");
            appendHex(line, data, 17);
            appendText(line, ">");
        }
        break;
    case pxfBytes:
        /* PX_get_data_bytes() takes a value whose first byte is zero for blank; the bytes are the value. */
        appendHex(line, data, (size_t)size);
        break;
    default:
        if (isBlobType(field->px_ftype)) {
            char* value = NULL;
            int mod = 0, blobSize = 0;
            int got = field->px_ftype == pxfGraphic
                ? PX_get_data_graphic(doc, (char*)data, size, &mod, &blobSize, &value)
                : PX_get_data_blob(doc, (char*)data, size, &mod, &blobSize, &value);
            if (got > 0 && value && blobSize > 0) {
                if (field->px_ftype == pxfMemoBLOb) {
                    char* text = toUtf8(value, (size_t)blobSize);
                    appendEscaped(line, text, strlen(text));
                    free(text);
                } else {
                    appendHex(line, (unsigned char*)value, (size_t)blobSize);
                }
                doc->free(doc, value);
            } else if (got < 0) {
                fail("pxlib cannot read a blob value", field->px_fname);
            }
        } else {
            fail("unknown field type", field->px_fname);
        }
    }
}

static int dump(int argc, char** argv)
{
    const char* table = NULL;
    const char* blobFile = NULL;
    for (int i = 0; i < argc; ++i) {
        if (!strcmp(argv[i], "--blob") && i + 1 < argc)
            blobFile = argv[++i];
        else if (!table)
            table = argv[i];
        else
            fail("dump takes one table", argv[i]);
    }
    if (!table)
        fail("dump needs a table", NULL);
    pxdoc_t* doc = newDoc();
    if (PX_open_file(doc, table) < 0)
        fail("pxlib cannot open", table);
    snprintf(codePageName, sizeof codePageName, "CP%d", doc->px_head->px_doscodepage ? doc->px_head->px_doscodepage : 437);
    if (blobFile)
        attachBlobFile(doc, blobFile);

    const int numFields = PX_get_num_fields(doc);
    pxfield_t* fields = PX_get_fields(doc);
    Buffer line = {0};
    for (int f = 0; f < numFields; ++f) {
        char* name = toUtf8(fields[f].px_fname, strlen(fields[f].px_fname));
        if (f)
            appendText(&line, "\t");
        appendEscaped(&line, name, strlen(name));
        free(name);
    }
    printf("%s\n", line.data);

    unsigned char* record = malloc((size_t)PX_get_recordsize(doc));
    const int numRecords = PX_get_num_records(doc);
    for (int r = 0; r < numRecords; ++r) {
        if (!PX_get_record(doc, r, (char*)record))
            fail("pxlib cannot read a record", table);
        line.size = 0;
        line.data[0] = 0;
        int offset = 0;
        for (int f = 0; f < numFields; ++f) {
            if (f)
                appendText(&line, "\t");
            appendValue(&line, doc, &fields[f], record + offset);
            offset += fields[f].px_flen;
        }
        printf("%s\n", line.data);
    }
    free(record);
    free(line.data);
    PX_close(doc);
    return errors ? 1 : 0;
}

/* ---- create ---- */

static int parseTypeCode(const char* code, pxfield_t* field, int* isKey)
{
    size_t length = strlen(code);
    *isKey = length > 0 && code[length - 1] == '*';
    int number = -1;
    if (length > 1 + (size_t)*isKey)
        number = atoi(code + 1);
    static const struct
    {
        char letter;
        int type;
        int size;
    } types[] = {{'A', pxfAlpha, 0},         {'D', pxfDate, 4},       {'S', pxfShort, 2},     {'I', pxfLong, 4},
                 {'$', pxfCurrency, 8},      {'N', pxfNumber, 8},     {'L', pxfLogical, 1},   {'M', pxfMemoBLOb, 10},
                 {'B', pxfBLOb, 10},         {'F', pxfFmtMemoBLOb, 10}, {'G', pxfGraphic, 10}, {'O', pxfOLE, 10},
                 {'T', pxfTime, 4},          {'@', pxfTimestamp, 8},  {'+', pxfAutoInc, 4},  {'#', pxfBCD, 17},
                 {'Y', pxfBytes, 0}};
    for (size_t i = 0; i < sizeof types / sizeof types[0]; ++i) {
        if (types[i].letter != code[0])
            continue;
        field->px_ftype = (char)types[i].type;
        field->px_flen = types[i].size;
        field->px_fdc = 0;
        if (types[i].type == pxfAlpha || types[i].type == pxfBytes)
            field->px_flen = number;
        else if (isBlobType(types[i].type))
            field->px_flen = 10 + (number < 0 ? 0 : number);
        else if (types[i].type == pxfBCD)
            field->px_fdc = number < 0 ? 0 : number;
        return field->px_flen > 0;
    }
    return 0;
}

static char* readFile(const char* path, size_t* size)
{
    FILE* fp = fopen(path, "rb");
    if (!fp)
        fail("cannot open", path);
    Buffer b = {0};
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, fp)) > 0)
        append(&b, chunk, n);
    fclose(fp);
    if (!b.data)
        append(&b, "", 0);
    if (size)
        *size = b.size;
    return b.data;
}

/* Splits TEXT in place into lines (without CR LF / LF). */
static char** splitLines(char* text, int* count)
{
    int capacity = 16;
    char** lines = malloc(sizeof(char*) * (size_t)capacity);
    *count = 0;
    char* p = text;
    while (*p) {
        char* end = strchr(p, '\n');
        if (end)
            *end = 0;
        size_t length = strlen(p);
        if (length && p[length - 1] == '\r')
            p[length - 1] = 0;
        if (*count == capacity) {
            capacity *= 2;
            lines = realloc(lines, sizeof(char*) * (size_t)capacity);
        }
        lines[(*count)++] = p;
        if (!end)
            break;
        p = end + 1;
    }
    return lines;
}

/* Splits a TSV line in place at tabs and undoes the escapes. */
static int splitCells(char* line, char** cells, int max)
{
    int count = 0;
    char* p = line;
    for (;;) {
        if (count == max)
            fail("a row has more cells than the table has fields", line);
        cells[count++] = p;
        char* out = p;
        while (*p && *p != '\t') {
            if (*p == '\\' && p[1]) {
                ++p;
                *out++ = *p == 't' ? '\t' : *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p == 'N' ? (char)1 : *p;
                ++p;
            } else {
                *out++ = *p++;
            }
        }
        const int more = *p == '\t';
        *out = 0;
        if (!more)
            break;
        p = out == p ? p + 1 : p + 1;
    }
    return count;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static unsigned char* parseHex(const char* text, size_t* size)
{
    size_t length = strlen(text);
    if (length % 2)
        fail("odd number of hex digits", text);
    unsigned char* bytes = malloc(length / 2 + 1);
    for (size_t i = 0; i < length / 2; ++i) {
        int high = hexValue(text[2 * i]), low = hexValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            fail("not hex", text);
        bytes[i] = (unsigned char)(high << 4 | low);
    }
    *size = length / 2;
    return bytes;
}

static int keyBytes;

static int compareKeys(const void* a, const void* b)
{
    return memcmp(*(unsigned char* const*)a, *(unsigned char* const*)b, (size_t)keyBytes);
}

static void putValue(pxdoc_t* doc, pxfield_t* field, unsigned char* data, const char* text, long* autoInc)
{
    char* end = NULL;
    switch (field->px_ftype) {
    case pxfAlpha: {
        size_t size;
        char* stored = fromUtf8(text, &size);
        if (size > (size_t)field->px_flen)
            fail("a text is longer than its field", text);
        PX_put_data_alpha(doc, (char*)data, field->px_flen, stored);
        free(stored);
        break;
    }
    case pxfShort:
        PX_put_data_short(doc, (char*)data, 2, (short)strtol(text, &end, 10));
        break;
    case pxfLong:
        PX_put_data_long(doc, (char*)data, 4, (int)strtol(text, &end, 10));
        break;
    case pxfAutoInc: {
        long value = strtol(text, &end, 10);
        if (value > *autoInc)
            *autoInc = value;
        PX_put_data_long(doc, (char*)data, 4, (int)value);
        break;
    }
    case pxfDate: {
        long day;
        if (!parseDate(text, &day))
            fail("not a date", text);
        PX_put_data_long(doc, (char*)data, 4, (int)day);
        break;
    }
    case pxfTime: {
        long ms;
        if (!parseTime(text, &ms))
            fail("not a time", text);
        PX_put_data_long(doc, (char*)data, 4, (int)ms);
        break;
    }
    case pxfTimestamp: {
        long day, ms = 0;
        int n = parseDate(text, &day);
        if (!n || (text[n] == ' ' && !parseTime(text + n + 1, &ms)))
            fail("not a timestamp", text);
        PX_put_data_double(doc, (char*)data, 8, (double)((long long)day * 86400000LL + ms));
        break;
    }
    case pxfNumber:
    case pxfCurrency:
        PX_put_data_double(doc, (char*)data, 8, strtod(text, &end));
        break;
    case pxfLogical:
        if (strcmp(text, "true") && strcmp(text, "false"))
            fail("not a logical value", text);
        PX_put_data_byte(doc, (char*)data, 1, !strcmp(text, "true"));
        break;
    case pxfBCD:
        encodeBcd(data, text, field->px_fdc);
        break;
    case pxfBytes: {
        size_t size;
        unsigned char* bytes = parseHex(text, &size);
        if (size > (size_t)field->px_flen)
            fail("a bytes value is longer than its field", text);
        memset(data, 0, (size_t)field->px_flen);
        memcpy(data, bytes, size);
        free(bytes);
        break;
    }
    default:
        if (isBlobType(field->px_ftype)) {
            size_t size;
            char* bytes = field->px_ftype == pxfMemoBLOb ? fromUtf8(text, &size) : (char*)parseHex(text, &size);
            if (PX_put_data_blob(doc, (char*)data, field->px_flen, bytes, (int)size) < 0)
                fail("pxlib cannot write a blob value", field->px_fname);
            free(bytes);
        } else {
            fail("unknown field type", field->px_fname);
        }
    }
    if (end && *end)
        fail("not a number", text);
}

static void padBlobFile(const char* path)
{
    FILE* fp = fopen(path, "ab");
    if (!fp)
        fail("cannot reopen the blob file", path);
    long size = ftell(fp);
    static const char zeros[4096];
    if (size % 4096)
        fwrite(zeros, 1, (size_t)(4096 - size % 4096), fp);
    fclose(fp);
}

static int create(int argc, char** argv)
{
    const char* positional[3] = {NULL, NULL, NULL};
    int positionals = 0;
    const char* blobFile = NULL;
    const char* indexFile = NULL;
    const char* password = NULL;
    int codePage = 1252, version = 7, blockKb = 2;
    for (int i = 0; i < argc; ++i) {
        if (!strcmp(argv[i], "--blob") && i + 1 < argc)
            blobFile = argv[++i];
        else if (!strcmp(argv[i], "--index") && i + 1 < argc)
            indexFile = argv[++i];
        else if (!strcmp(argv[i], "-c") && i + 1 < argc)
            codePage = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-v") && i + 1 < argc)
            version = atoi(argv[++i]);
        else if (!strcmp(argv[i], "-b") && i + 1 < argc)
            blockKb = atoi(argv[++i]);
        else if (!strcmp(argv[i], "--password") && i + 1 < argc)
            password = argv[++i];
        else if (positionals < 3)
            positional[positionals++] = argv[i];
        else
            fail("unexpected argument", argv[i]);
    }
    if (positionals != 3)
        fail("create needs TABLE.DB FIELDLIST TSV", NULL);
    if (version != 5 && version != 7)
        fail("pxlib writes level 5 or 7 only", NULL);
    snprintf(codePageName, sizeof codePageName, "CP%d", codePage);

    /* The field list. */
    char* specText = readFile(positional[1], NULL);
    int specLines;
    char** lines = splitLines(specText, &specLines);
    pxfield_t* fields = calloc((size_t)specLines + 1, sizeof(pxfield_t));
    int numFields = 0, numKeys = 0, hasBlob = 0;
    for (int i = 0; i < specLines; ++i) {
        if (!lines[i][0] || lines[i][0] == '#')
            continue;
        char* tab = strchr(lines[i], '\t');
        if (!tab)
            fail("a field line needs NAME<TAB>TYPE", lines[i]);
        *tab = 0;
        int isKey;
        if (!parseTypeCode(tab + 1, &fields[numFields], &isKey))
            fail("unknown type code", tab + 1);
        size_t nameSize;
        fields[numFields].px_fname = fromUtf8(lines[i], &nameSize);
        if (isKey) {
            if (numKeys != numFields)
                fail("key fields must come first", lines[i]);
            ++numKeys;
        }
        hasBlob = hasBlob || isBlobType(fields[numFields].px_ftype);
        ++numFields;
    }
    if (hasBlob && !blobFile)
        fail("a table with blob fields needs --blob FILE.MB", NULL);
    if (numKeys && !indexFile)
        fail("a keyed table needs --index FILE.PX", NULL);
    if (password && hasBlob)
        fail("pxlib writes the .MB of a protected table unenciphered", NULL);

    remove(positional[0]);
    pxdoc_t* doc = newDoc();
    if (PX_create_file(doc, fields, numFields, positional[0], numKeys ? pxfFileTypIndexDB : pxfFileTypNonIndexDB) < 0)
        fail("pxlib cannot create", positional[0]);
    doc->px_head->px_refintegrity = 0;
    doc->px_head->px_maxtablesize = blockKb;
    if (version == 5)
        doc->px_head->px_fileversion = 50;
    const char* baseName = strrchr(positional[0], '/');
    PX_set_parameter(doc, "tablename", baseName ? baseName + 1 : positional[0]);
    PX_set_value(doc, "codepage", (float)codePage);
    PX_set_value(doc, "numprimkeys", (float)numKeys);
    if (password && PX_set_parameter(doc, "password", password) < 0)
        fail("pxlib refuses the password", NULL);
    if (blobFile) {
        remove(blobFile);
        pxblob_t* blob = PX_new_blob(doc);
        if (!blob || PX_create_blob_file(blob, blobFile) < 0)
            fail("pxlib cannot create the blob file", blobFile);
    }

    /* The rows, encoded first so that a keyed table's can be sorted. */
    char* tsv = readFile(positional[2], NULL);
    int numLines;
    char** rows = splitLines(tsv, &numLines);
    const int recordSize = PX_get_recordsize(doc);
    unsigned char** records = calloc((size_t)numLines + 1, sizeof(unsigned char*));
    int numRecords = 0;
    long autoInc = 0;
    char** cells = malloc(sizeof(char*) * (size_t)(numFields + 1));
    for (int r = 1; r < numLines; ++r) { /* line 0 is the header */
        if (!rows[r][0])
            continue;
        int count = splitCells(rows[r], cells, numFields);
        if (count != numFields)
            fail("a row does not have one cell per field", rows[r]);
        unsigned char* record = calloc(1, (size_t)recordSize);
        int offset = 0;
        for (int f = 0; f < numFields; ++f) {
            const char* text = cells[f];
            if (text[0] && !(text[0] == 1 && !text[1]))
                putValue(doc, &fields[f], record + offset, text, &autoInc);
            offset += fields[f].px_flen;
        }
        records[numRecords++] = record;
    }
    /* Blank autoincrement values get the next numbers, in input order. */
    int offset = 0;
    for (int f = 0; f < numFields; ++f) {
        if (fields[f].px_ftype == pxfAutoInc) {
            for (int r = 0; r < numRecords; ++r) {
                if (allZero(records[r] + offset, 4))
                    PX_put_data_long(doc, (char*)records[r] + offset, 4, (int)++autoInc);
            }
        }
        offset += fields[f].px_flen;
    }
    keyBytes = 0;
    for (int f = 0; f < numKeys; ++f)
        keyBytes += fields[f].px_flen;
    if (numKeys)
        qsort(records, (size_t)numRecords, sizeof(unsigned char*), compareKeys);
    doc->px_head->px_autoinc = (int)autoInc; /* written with the header by each record put */
    for (int r = 0; r < numRecords; ++r) {
        if (PX_put_record(doc, (char*)records[r]) < 0)
            fail("pxlib cannot write a record", positional[0]);
    }

    if (numKeys) {
        remove(indexFile);
        pxfield_t* keyFields = calloc((size_t)numKeys, sizeof(pxfield_t));
        for (int f = 0; f < numKeys; ++f) {
            keyFields[f] = fields[f];
            keyFields[f].px_fname = strdup(fields[f].px_fname);
        }
        pxdoc_t* index = newDoc();
        if (PX_create_file(index, keyFields, numKeys, indexFile, pxfFileTypPrimIndex) < 0)
            fail("pxlib cannot create the index", indexFile);
        if (PX_write_primary_index(doc, index) < 0)
            fail("pxlib cannot write the index", indexFile);
        PX_close(index);
    }
    PX_close(doc);
    if (blobFile)
        padBlobFile(blobFile);
    return errors ? 1 : 0;
}

/* ---- index ---- */

static int indexCommand(int argc, char** argv)
{
    if (argc != 2)
        fail("index needs TABLE.DB FILE.PX", NULL);
    pxdoc_t* index = newDoc();
    if (PX_open_file(index, argv[1]) < 0 || PX_read_primary_index(index) < 0)
        fail("pxlib cannot read the index", argv[1]);
    pxdoc_t* doc = newDoc();
    if (PX_open_file(doc, argv[0]) < 0)
        fail("pxlib cannot open", argv[0]);
    const int entries = index->px_head->px_numrecords;
    pxpindex_t* data = (pxpindex_t*)index->px_data;
    for (int i = 0; i < entries; ++i)
        printf("%d\t%d\t%d\n", data[i].level, data[i].blocknumber, data[i].numrecords);
    if (PX_add_primary_index(doc, index) < 0)
        fail("pxlib refuses the index for the table", argv[1]);
    PX_close(doc);
    return errors ? 1 : 0;
}

int main(int argc, char** argv)
{
    PX_boot();
    if (argc >= 2 && !strcmp(argv[1], "dump"))
        return dump(argc - 2, argv + 2);
    if (argc >= 2 && !strcmp(argv[1], "create"))
        return create(argc - 2, argv + 2);
    if (argc >= 2 && !strcmp(argv[1], "index"))
        return indexCommand(argc - 2, argv + 2);
    fprintf(stderr, "usage: pxtool dump TABLE.DB [--blob FILE.MB]\n"
                    "       pxtool create TABLE.DB FIELDLIST TSV [--blob FILE.MB] [--index FILE.PX] [-c CODEPAGE] [-v 5|7] "
                    "[-b BLOCKKB] [--password PASSWORD]\n"
                    "       pxtool index TABLE.DB FILE.PX\n");
    return 2;
}
