// SPDX-License-Identifier: GPL-3.0-or-later
// Replays every input kept in fuzz/regressions/<target>/, and the smallest inputs of each kind, through the fuzz
// targets without libFuzzer. A target fails by crashing, by a sanitizer report, or by letting through an exception
// that is not the readers' own error.

#include "fuzz/FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <exception>
#include <functional>
#include <map>

namespace {

using Target = std::function<int(std::span<const std::uint8_t>)>;

const std::map<QString, Target>& targets()
{
    static const std::map<QString, Target> all = {{"fuzz_table_open", fuzz::tableOpen},
                                                  {"fuzz_memo", fuzz::memoFile},
                                                  {"fuzz_index", fuzz::primaryIndex},
                                                  {"fuzz_val", fuzz::validityChecks},
                                                  {"fuzz_filter", fuzz::filterText},
                                                  {"fuzz_import", fuzz::importRows},
                                                  {"fuzz_vcard", fuzz::vcardText},
                                                  {"fuzz_check", fuzz::checkTable},
                                                  {"fuzz_repair", fuzz::repairTable},
                                                  {"fuzz_sync", fuzz::syncInput}};
    return all;
}

} // namespace

class TestFuzzRegressions : public QObject
{
    Q_OBJECT

private slots:
    void replay_data();
    void replay();
};

void TestFuzzRegressions::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QByteArray>("input");

    // Inputs every reader must turn away cleanly: nothing at all, one byte, and a header cut short.
    for (const auto& [name, target] : targets()) {
        QTest::addRow("%s: empty", qPrintable(name)) << name << QByteArray();
        QTest::addRow("%s: one byte", qPrintable(name)) << name << QByteArray(1, '\x02');
        QTest::addRow("%s: 0x60 bytes of 0xFF", qPrintable(name)) << name << QByteArray(0x60, '\xFF');
    }

    const QDir regressions(QStringLiteral(PENNADEX_SOURCE_DIR "/fuzz/regressions"));
    for (const QString& name : regressions.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QVERIFY2(targets().count(name), qPrintable("no fuzz target is named " + name));
        const QDir dir(regressions.filePath(name));
        for (const QString& file : dir.entryList(QDir::Files)) {
            if (file.endsWith(QLatin1String(".md")))
                continue;
            QFile in(dir.filePath(file));
            QVERIFY2(in.open(QIODevice::ReadOnly), qPrintable(in.fileName()));
            QTest::addRow("%s: %s", qPrintable(name), qPrintable(file)) << name << in.readAll();
        }
    }
}

void TestFuzzRegressions::replay()
{
    QFETCH(QString, target);
    QFETCH(QByteArray, input);
    const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(input.constData()), std::size_t(input.size()));
    try {
        QCOMPARE(targets().at(target)(bytes), 0);
    } catch (const std::exception& e) {
        QFAIL(qPrintable(QStringLiteral("escaped: ") + QString::fromUtf8(e.what())));
    }
    // Nothing of the run is left behind in the scratch folder.
    QVERIFY(QDir(QString::fromStdString(fuzz::scratch().path().string()))
                .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                .filter(QRegularExpression(QStringLiteral("^(?!%1$)").arg(fuzz::ScratchDir::kKept)))
                .isEmpty());
}

QTEST_GUILESS_MAIN(TestFuzzRegressions)
#include "TestFuzzRegressions.moc"
