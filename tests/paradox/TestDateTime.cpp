// SPDX-License-Identifier: GPL-3.0-or-later
// Dates, times and timestamps: the stored bytes, their text and the way back, over the whole range of each type.
#include "paradox/FieldCodec.h"
#include "paradox/Table.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <cstring>
#include <random>

using namespace paradox;

namespace {

Field fieldOf(FieldType type)
{
    Field field;
    field.name = "When";
    field.type = type;
    field.size = type == FieldType::Timestamp ? 8 : 4;
    return field;
}

const CodePage& codePage()
{
    static const auto page = CodePage::forTable(1252, "");
    return *page;
}

QByteArray encoded(const Field& field, const Value& value)
{
    QByteArray bytes(field.size, '\0');
    encodeField(field, value, reinterpret_cast<std::uint8_t*>(bytes.data()), codePage());
    return bytes;
}

Value decoded(const Field& field, const QByteArray& bytes)
{
    return decodeField(field, reinterpret_cast<const std::uint8_t*>(bytes.constData()), codePage());
}

// The calendar day after Y-M-D, worked out without day numbers.
void nextDay(int& y, int& m, int& d)
{
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int length[] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (++d > length[m - 1]) {
        d = 1;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
}

// What the round trip of a stored pattern through its text and its value gives back.
enum class Back {
    Exact, // the text reads back as the value, which is stored as the same bytes
    ValueOnly, // the text stands for a nearby value (the nearest millisecond, +0 for -0); the value is stored as is
    NoText, // no date or time of day: the text is refused, the value is stored as is
    Nothing, // not a number: the text is refused and so is the value
};

} // namespace

Q_DECLARE_METATYPE(paradox::FieldType)
Q_DECLARE_METATYPE(Back)

class TestDateTime : public QObject
{
    Q_OBJECT

private slots:
    void storedPatterns_data();
    void storedPatterns();
    void refusesTextThatIsNoDateOrTime_data();
    void refusesTextThatIsNoDateOrTime();
    void daysFollowTheCalendar();
    void valuesRoundTripOverTheWholeRange();
    void valuesRoundTripThroughATable();
};

void TestDateTime::storedPatterns_data()
{
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<QByteArray>("stored"); // hex
    QTest::addColumn<QString>("text");
    QTest::addColumn<Back>("back");

    const auto date = [](const char* name, const char* hex, const char* text, Back back = Back::Exact) {
        QTest::newRow(name) << FieldType::Date << QByteArray(hex) << QString(text) << back;
    };
    date("date: day 1", "80000001", "0001-01-01");
    date("date: 0100-01-01", "80008d40", "0100-01-01");
    date("date: 1996-05-04", "800b1ecf", "1996-05-04");
    date("date: 9999-12-31", "8037b9db", "9999-12-31");
    date("date: five-digit year", "8037b9dc", "10000-01-01");
    date("date: day 0", "80000000", "0000-12-31");
    date("date: leap day of year 0", "7ffffece", "0000-02-29");
    date("date: first day of year 0", "7ffffe93", "0000-01-01");
    date("date: last day of year -1", "7ffffe92", "-001-12-31");
    date("date: last day a Long holds", "ffffffff", "5879611-07-11");
    date("date: first day a Long holds", "00000001", "-5879610-06-23");

    const auto time = [](const char* name, const char* hex, const char* text, Back back = Back::Exact) {
        QTest::newRow(name) << FieldType::Time << QByteArray(hex) << QString(text) << back;
    };
    time("time: midnight", "80000000", "00:00:00");
    time("time: one millisecond", "80000001", "00:00:00.001");
    time("time: 01:00:01", "8036f268", "01:00:01");
    time("time: last millisecond", "85265bff", "23:59:59.999");
    time("time: midnight of the next day", "85265c00", "<invalid time 86400000>", Back::NoText);
    time("time: before midnight", "7fffffff", "<invalid time -1>", Back::NoText);

    const auto stamp = [](const char* name, const char* hex, const char* text, Back back = Back::Exact) {
        QTest::newRow(name) << FieldType::Timestamp << QByteArray(hex) << QString(text) << back;
    };
    stamp("timestamp: 2020-02-01 01:00:01", "c2ccf98acb193400", "2020-02-01 01:00:01");
    stamp("timestamp: last millisecond of 9999", "c2f1efae9730fff0", "9999-12-31 23:59:59.999");
    stamp("timestamp: day 1", "c194997000000000", "0001-01-01 00:00:00");
    stamp("timestamp: zero", "8000000000000000", "0000-12-31 00:00:00");
    stamp("timestamp: minus zero", "7fffffffffffffff", "0000-12-31 00:00:00", Back::ValueOnly);
    stamp("timestamp: a millisecond before zero", "400fffffffffffff", "0000-12-30 23:59:59.999");
    stamp("timestamp: midnight before zero", "3e6b668fffffffff", "0000-12-30 00:00:00");
    stamp("timestamp: a millisecond before that", "3e6b668ffbffffff", "0000-12-29 23:59:59.999");
    stamp("timestamp: before year 1, as stored by other software", "3de28d7d99ffffff", "-001-12-31 01:00:00");
    stamp("timestamp: half a millisecond", "bfe0000000000000", "0000-12-31 00:00:00.001", Back::ValueOnly);
    stamp("timestamp: half a millisecond before zero", "401fffffffffffff", "0000-12-30 23:59:59.999", Back::ValueOnly);
    stamp("timestamp: rounded up past midnight", "c194996ffe666666", "0001-01-01 00:00:00", Back::ValueOnly);
    stamp("timestamp: last one on the last day a Long holds", "c384996fffffffff", "5879611-07-11 23:59:59.968");
    stamp("timestamp: first one on the first day a Long holds", "3c7b6690002932df", "-5879610-06-23 00:00:00");
    stamp("timestamp: past the last day", "c384997000000000", "<invalid timestamp 1.855425871872e+17>", Back::NoText);
    stamp("timestamp: before the first day",
          "3c7b6690002932de",
          "<invalid timestamp -1.8554258710080003e+17>",
          Back::NoText);
    stamp("timestamp: infinity", "fff0000000000000", "<invalid timestamp inf>", Back::Nothing);
    stamp("timestamp: minus infinity", "000fffffffffffff", "<invalid timestamp -inf>", Back::Nothing);
    stamp("timestamp: not a number", "fff8000000000000", "<invalid timestamp nan>", Back::Nothing);
}

// Each stored pattern reads as its text, in the form every output shows; the text reads back to the value, which
// is stored as the same bytes again (so that a record holding it can be written back unchanged).
static void checkStoredPattern()
{
    QFETCH(FieldType, type);
    QFETCH(QByteArray, stored);
    QFETCH(QString, text);
    QFETCH(Back, back);
    const Field field = fieldOf(type);
    const QByteArray bytes = QByteArray::fromHex(stored);
    QCOMPARE(bytes.size(), field.size);

    const Value value = decoded(field, bytes);
    QCOMPARE(QString::fromStdString(formatValue(value, field)), text);

    switch (back) {
    case Back::Exact:
        QCOMPARE(parseValue(text.toStdString(), field), value);
        QCOMPARE(encoded(field, parseValue(text.toStdString(), field)).toHex(), stored);
        break;
    case Back::ValueOnly:
        QVERIFY(encoded(field, parseValue(text.toStdString(), field)).toHex() != stored);
        QCOMPARE(formatValue(parseValue(text.toStdString(), field), field), text.toStdString());
        break;
    case Back::NoText:
    case Back::Nothing:
        QVERIFY_THROWS_EXCEPTION(Error, parseValue(text.toStdString(), field));
        break;
    }
    if (back == Back::Nothing) {
        try {
            encoded(field, value);
            QFAIL("a timestamp that is no number was stored");
        } catch (const Error& e) {
            QCOMPARE(e.code(), ErrorCode::InvalidValue);
            QCOMPARE(e.lines().back(), std::string("The timestamp is out of range."));
        }
    } else {
        QCOMPARE(encoded(field, value).toHex(), stored);
    }
}

void TestDateTime::storedPatterns()
{
    try {
        checkStoredPattern();
    } catch (const Error& e) {
        QFAIL(e.what()); // a value or text refused that should have been taken
    }
}

void TestDateTime::refusesTextThatIsNoDateOrTime_data()
{
    QTest::addColumn<FieldType>("type");
    QTest::addColumn<QString>("text");

    const FieldType d = FieldType::Date, t = FieldType::Time, s = FieldType::Timestamp;
    QTest::newRow("no 29 February in 2023") << d << "2023-02-29";
    QTest::newRow("no 29 February in 1900") << d << "1900-02-29";
    QTest::newRow("no month 13") << d << "2023-13-01";
    QTest::newRow("no day 32") << d << "2023-01-32";
    QTest::newRow("no day 0") << d << "2023-01-00";
    QTest::newRow("three-digit year") << d << "999-01-01";
    QTest::newRow("year with a leading zero too many") << d << "01999-01-01";
    QTest::newRow("minus year 0") << d << "-000-01-01";
    QTest::newRow("two-digit negative year") << d << "-01-01-01";
    QTest::newRow("past the last day a Long holds") << d << "5879611-07-12";
    QTest::newRow("before the first day a Long holds") << d << "-5879610-06-22";
    QTest::newRow("eight-digit year") << d << "10000000-01-01";
    QTest::newRow("day and month one digit") << d << "2023-1-1";
    QTest::newRow("letters") << d << "2023-0a-01";
    QTest::newRow("hour 24") << t << "24:00:00";
    QTest::newRow("minute 60") << t << "12:60:00";
    QTest::newRow("second 60") << t << "12:00:60";
    QTest::newRow("four decimals") << t << "12:00:00.0001";
    QTest::newRow("negative time") << t << "-01:00:00";
    QTest::newRow("timestamp with a bad time") << s << "2023-01-01 25:00:00";
    QTest::newRow("timestamp with a bad date") << s << "2023-02-30 10:00:00";
    QTest::newRow("timestamp past the last day") << s << "5879611-07-12 00:00:00";
    QTest::newRow("timestamp with nothing after the space") << s << "2023-01-01 ";
}

void TestDateTime::refusesTextThatIsNoDateOrTime()
{
    QFETCH(FieldType, type);
    QFETCH(QString, text);
    const Field field = fieldOf(type);
    try {
        parseValue(text.toStdString(), field);
        QFAIL("accepted");
    } catch (const Error& e) {
        QCOMPARE(e.code(), ErrorCode::InvalidValue);
        QCOMPARE(QString::fromStdString(e.lines().front()),
                 "'" + text + "' is not a valid " + fieldTypeName(type) + " value for field When.");
    }
}

// civilFromDay() and dayFromCivil() could agree with each other and still skip or repeat a day; walking from
// year -400 to 10400 day by day against a plain calendar shows they do neither, leap days and year 0 included.
void TestDateTime::daysFollowTheCalendar()
{
    int y = -400, m = 1, d = 1;
    QCOMPARE(dayFromCivil(1, 1, 1), 1);
    const std::int32_t first = dayFromCivil(y, m, d);
    QCOMPARE(first, 1 - 366 - 146097); // year 0 is a leap year; 400 years are 146 097 days
    for (std::int32_t day = first; y <= 10400; ++day, nextDay(y, m, d)) {
        int y2 = 0, m2 = 0, d2 = 0;
        civilFromDay(day, y2, m2, d2);
        if (y2 != y || m2 != m || d2 != d)
            QFAIL(qPrintable(QString("day %1 reads as %2-%3-%4, not %5-%6-%7")
                                 .arg(day)
                                 .arg(y2)
                                 .arg(m2)
                                 .arg(d2)
                                 .arg(y)
                                 .arg(m)
                                 .arg(d)));
        if (dayFromCivil(y, m, d) != day)
            QFAIL(qPrintable(QString("%1-%2-%3 is not day %4").arg(y).arg(m).arg(d).arg(day)));
    }
}

// Random values from the whole range of each type, with its ends: stored and read back, written as text and read
// back, they come back the same, and the stored bytes sort as the values do (keys are compared on them).
void TestDateTime::valuesRoundTripOverTheWholeRange()
{
    std::mt19937_64 random(20240229);
    const auto check = [](const Field& field, const Value& value) -> QString {
        try {
            const QByteArray bytes = encoded(field, value);
            if (decoded(field, bytes) != value)
                return QString("stored as %1, read back differently").arg(QString(bytes.toHex()));
            const std::string text = formatValue(value, field);
            if (parseValue(text, field) != value)
                return QString("written as %1, read back differently").arg(QString::fromStdString(text));
            return QString();
        } catch (const Error& e) {
            return QString::fromStdString(e.what());
        }
    };
    // The stored bytes of A and B compare as the numbers X and Y do.
    const auto sortsAsStored = [](const Field& field, const Value& a, const Value& b, auto x, auto y) {
        const int bytes = std::memcmp(encoded(field, a).constData(), encoded(field, b).constData(), field.size);
        return x < y ? bytes < 0 : y < x ? bytes > 0 : bytes == 0;
    };

    const Field date = fieldOf(FieldType::Date);
    std::uniform_int_distribution<std::int32_t> anyDay{std::int32_t(kFirstDay), std::int32_t(kLastDay)};
    std::uniform_int_distribution<std::int32_t> nearDay(-800'000, 4'000'000); // years -2190 to 10952
    std::vector<std::int32_t> days = {std::int32_t(kFirstDay), std::int32_t(kLastDay), -366, -365, 0, 1};
    for (int i = 0; i < 20000; ++i)
        days.push_back(i % 2 ? anyDay(random) : nearDay(random));
    for (std::size_t i = 0; i < days.size(); ++i) {
        const QString problem = check(date, Date{days[i]});
        QVERIFY2(problem.isEmpty(), qPrintable(QString("day %1: %2").arg(days[i]).arg(problem)));
        if (i > 0)
            QVERIFY2(sortsAsStored(date, Date{days[i - 1]}, Date{days[i]}, days[i - 1], days[i]),
                     qPrintable(QString("days %1 and %2").arg(days[i - 1]).arg(days[i])));
    }

    const Field time = fieldOf(FieldType::Time);
    std::uniform_int_distribution<std::int32_t> anyMs(0, std::int32_t(kMsPerDay - 1));
    std::vector<std::int32_t> times = {0, 1, 999, 1000, std::int32_t(kMsPerDay - 1)};
    for (int i = 0; i < 20000; ++i)
        times.push_back(anyMs(random));
    for (const std::int32_t ms : times) {
        const QString problem = check(time, Time{ms});
        QVERIFY2(problem.isEmpty(), qPrintable(QString("%1 ms: %2").arg(ms).arg(problem)));
    }

    // Timestamps: any whole millisecond from the first to the last day, as the nearest double (beyond 2^53 ms not
    // every millisecond has one).
    const Field stamp = fieldOf(FieldType::Timestamp);
    const std::int64_t firstMs = kFirstDay * kMsPerDay, lastMs = (kLastDay + 1) * kMsPerDay - 1;
    std::uniform_int_distribution<std::int64_t> anyStamp(firstMs, lastMs);
    std::uniform_int_distribution<std::int64_t> nearStamp(-800'000 * kMsPerDay, 4'000'000 * kMsPerDay);
    std::vector<double> stamps = {double(firstMs), std::nextafter(double(lastMs + 1), 0.0), 0.0, -1.0, -kMsPerDay};
    for (int i = 0; i < 20000; ++i)
        stamps.push_back(double(i % 2 ? anyStamp(random) : nearStamp(random)));
    for (std::size_t i = 0; i < stamps.size(); ++i) {
        const QString problem = check(stamp, Timestamp{stamps[i]});
        QVERIFY2(problem.isEmpty(), qPrintable(QString("%1 ms: %2").arg(stamps[i], 0, 'f', 0).arg(problem)));
        if (i > 0)
            QVERIFY2(sortsAsStored(stamp, Timestamp{stamps[i - 1]}, Timestamp{stamps[i]}, stamps[i - 1], stamps[i]),
                     qPrintable(QString("%1 and %2 ms").arg(stamps[i - 1], 0, 'f', 0).arg(stamps[i], 0, 'f', 0)));
    }
    // A fraction of a millisecond is stored as it is, and shown as the nearest whole millisecond.
    std::uniform_real_distribution<double> fraction(0, 1);
    for (int i = 0; i < 5000; ++i) {
        const double ms = double(nearStamp(random)) + fraction(random);
        const Value value = Timestamp{ms};
        QCOMPARE(decoded(stamp, encoded(stamp, value)), value);
        QCOMPARE(parseValue(formatValue(value, stamp), stamp), Value(Timestamp{std::round(ms)}));
    }
}

// Extreme values through a real table: inserted, read back after the table is opened again, and after the records
// are updated with their own values (every field is encoded again), the stored bytes are the same.
void TestDateTime::valuesRoundTripThroughATable()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("WHEN.DB").toStdString();
    TableSpec design;
    design.fields
        = {{"Id", FieldType::Long}, {"Day", FieldType::Date}, {"At", FieldType::Time}, {"Stamp", FieldType::Timestamp}};
    design.keyFields = 1;
    Table::create(path, design);

    std::mt19937_64 random(1);
    std::uniform_int_distribution<std::int32_t> anyDay{std::int32_t(kFirstDay), std::int32_t(kLastDay)};
    std::uniform_int_distribution<std::int64_t> anyMs(kFirstDay * kMsPerDay, (kLastDay + 1) * kMsPerDay - 1);
    std::vector<std::vector<Value>> rows = {
        {std::int64_t{0}, Date{-366}, Time{4'212'000}, Timestamp{-31'618'800'000.0}},
        {std::int64_t{1}, Date{std::int32_t(kFirstDay)}, Time{0}, Timestamp{double(kFirstDay * kMsPerDay)}},
        {std::int64_t{2},
         Date{std::int32_t(kLastDay)},
         Time{std::int32_t(kMsPerDay - 1)},
         Timestamp{std::nextafter(double((kLastDay + 1) * kMsPerDay), 0.0)}},
        {std::int64_t{3}, Date{0}, Time{std::int32_t(kMsPerDay)}, Timestamp{-1.0}}, // a time past midnight as read
        {std::int64_t{4}, Date{1}, Time{-1}, Timestamp{0.5}},
    };
    for (std::int64_t id = 5; id < 400; ++id)
        rows.push_back(
            {id, Date{anyDay(random)}, Time{std::int32_t(random() % kMsPerDay)}, Timestamp{double(anyMs(random))}});

    const auto stored = [](Table& table) {
        std::vector<std::vector<std::uint8_t>> records;
        for (auto row = table.first(); row; row = table.next(*row)) {
            const auto record = table.record(*row);
            records.emplace_back(record.begin(), record.end());
        }
        return records;
    };
    std::vector<std::vector<std::uint8_t>> before;
    {
        const auto table = Table::open(path);
        Table::Transaction inserts = table->begin(); // one sync for all
        for (const auto& values : rows)
            inserts.insert(values);
        inserts.commit();
    }
    {
        const auto table = Table::open(path);
        std::size_t i = 0;
        for (auto row = table->first(); row; row = table->next(*row), ++i) {
            const auto record = table->record(*row);
            QCOMPARE(table->values(std::vector<std::uint8_t>(record.begin(), record.end())), rows.at(i));
        }
        QCOMPARE(i, rows.size());
        before = stored(*table);
        std::vector<RowId> all;
        for (auto row = table->first(); row; row = table->next(*row))
            all.push_back(*row);
        Table::Transaction updates = table->begin();
        for (const RowId row : all) {
            const auto record = table->record(row);
            const std::vector<std::uint8_t> bytes(record.begin(), record.end());
            updates.update(row, bytes, table->values(bytes));
        }
        updates.commit();
    }
    const auto table = Table::open(path);
    QCOMPARE(stored(*table), before);
}

QTEST_GUILESS_MAIN(TestDateTime)
#include "TestDateTime.moc"
