// Connection texts, schema scripts, registration numbers and the zav-dbinit
// tool, which creates a database whole or leaves it as it found it.
#include "connectiontext.h"
#include "database.h"
#include "migrations.h"
#include "schema.h"
#include "seed.h"
#include "sqlscript.h"
#include "testdb.h"
#include "testtools.h"

#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <map>
#include <optional>
#include <utility>
#include <vector>

using zavdb::Dialect;

class tst_dbtools : public QObject {
    Q_OBJECT

private:
    zavtest::TestDatabases m_dbs;

    static QString tool() { return QStringLiteral(ZAV_BIN_DIR "/zav-dbinit"); }

    struct Run {
        int code = -1;
        QString out, err;
    };
    static Run dbinit(const QStringList& args,
                      const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(tool(), args);
        Run r;
        if (!p.waitForFinished(120000))
            return r;
        r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
        r.out = QString::fromUtf8(p.readAllStandardOutput());
        r.err = QString::fromUtf8(p.readAllStandardError());
        return r;
    }

    static int count(const QString& connectionText, const QString& sql) {
        const QString name = QStringLiteral("tst_dbtools-count");
        int n = -1;
        {
            QSqlDatabase db = zavdb::open(connectionText, name);
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                n = q.value(0).toInt();
        }
        QSqlDatabase::removeDatabase(name);
        return n;
    }

private Q_SLOTS:
    void connectionTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("dialect");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("database");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("options");
        const int sqlite = int(Dialect::SQLite), pg = int(Dialect::PostgreSQL);
        zavtest::addRow("plain path", "/var/zav/zav.db", sqlite, "/var/zav/zav.db", "", -1, "", "", "", "");
        zavtest::addRow("sqlite: prefix", "sqlite:rel/zav.db", sqlite, "rel/zav.db", "", -1, "", "", "", "");
        zavtest::addRow("path with '='", "/tmp/a=b.db", sqlite, "/tmp/a=b.db", "", -1, "", "", "", "");
        zavtest::addRow("uri", "postgresql://zav:zav@127.0.0.1:54329/zav", pg, "", "127.0.0.1", 54329, "zav",
                        "zav", "zav", "");
        zavtest::addRow("uri, escaped password, options",
                        "postgres://ana:p%40ss%2Fw@db.example:5433/erp?sslmode=require&application_name=zav",
                        pg, "", "db.example", 5433, "erp", "ana", "p@ss/w",
                        "sslmode=require;application_name=zav");
        zavtest::addRow("keywords", "host=127.0.0.1 port=54329 dbname=zav user=zav password=zav", pg, "",
                        "127.0.0.1", 54329, "zav", "zav", "zav", "");
        zavtest::addRow("keywords, quoted value", "dbname='my db' user=zav password='it\\'s' sslmode=disable",
                        pg, "", "", -1, "my db", "zav", "it's", "sslmode=disable");
    }
    void connectionTexts() {
        QFETCH(QString, text);
        QFETCH(int, dialect);
        const zavdb::ConnectionParts parts = zavdb::parseConnectionText(text);
        QCOMPARE(int(parts.dialect), dialect);
        QTEST(parts.path, "path");
        QTEST(parts.host, "host");
        QTEST(parts.port, "port");
        QTEST(parts.database, "database");
        QTEST(parts.user, "user");
        QTEST(parts.password, "password");
        QTEST(parts.options, "options");
        QVERIFY2(!zavdb::describe(parts).contains(QStringLiteral("p@ss")),
                 "a description never shows the password");
    }

    void badConnectionTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        zavtest::addRow("empty", "  ", "vazio");
        zavtest::addRow("sqlite: without path", "sqlite:", "caminho");
        zavtest::addRow("port not a number", "host=x port=abc", "Porta");
        zavtest::addRow("port out of range", "postgresql://u@h:70000/d", "");
        zavtest::addRow("unclosed quote", "dbname='zav user=zav", "aspas");
        zavtest::addRow("option splitting the driver's list", "postgresql://u@h/d?options=a;b",
                        "ponto e vírgula");
    }
    void badConnectionTexts() {
        QFETCH(QString, text);
        QFETCH(QString, why);
        try {
            zavdb::parseConnectionText(text);
            QFAIL("accepted");
        } catch (const zavdb::DatabaseError& e) {
            QVERIFY2(e.text().contains(why), qPrintable(e.text()));
        }
    }

    // A test database on the same server is the server's text with another name.
    void withDatabase_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("uri") << "postgresql://zav:p%40ss@127.0.0.1:54329/zav?sslmode=disable";
        QTest::newRow("uri with dbname option") << "postgresql://zav@127.0.0.1/?dbname=zav";
        QTest::newRow("keywords") << "host=127.0.0.1 dbname=zav user=zav password='a b'";
    }
    void withDatabase() {
        QFETCH(QString, text);
        const zavdb::ConnectionParts before = zavdb::parseConnectionText(text);
        const zavdb::ConnectionParts after =
            zavdb::parseConnectionText(zavdb::withDatabase(text, QStringLiteral("zavtest_1")));
        QCOMPARE(after.database, QStringLiteral("zavtest_1"));
        QCOMPARE(after.host, before.host);
        QCOMPARE(after.port, before.port);
        QCOMPARE(after.user, before.user);
        QCOMPARE(after.password, before.password);
        QCOMPARE(after.options, before.options);
    }

    void splitStatements_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("statements");
        QTest::newRow("two, comments dropped")
            << "-- heading; with a semicolon\nCREATE TABLE A (X INT);\n\n/* block; */\nCREATE TABLE B (Y "
               "INT);\n-- trailing\n"
            << QStringList{"-- heading; with a semicolon\nCREATE TABLE A (X INT)",
                           "/* block; */\nCREATE TABLE B (Y INT)"};
        QTest::newRow("semicolons in quotes")
            << "INSERT INTO A VALUES ('a;b', 'it''s;');SELECT \"odd;name\" FROM A"
            << QStringList{"INSERT INTO A VALUES ('a;b', 'it''s;')", "SELECT \"odd;name\" FROM A"};
        QTest::newRow("dollar-quoted body")
            << "CREATE FUNCTION f() RETURNS int AS $body$ BEGIN RETURN 1; END; $body$ LANGUAGE plpgsql; "
               "SELECT 1;"
            << QStringList{
                   "CREATE FUNCTION f() RETURNS int AS $body$ BEGIN RETURN 1; END; $body$ LANGUAGE plpgsql",
                   "SELECT 1"};
        QTest::newRow("trigger body with CASE")
            << "CREATE TRIGGER T AFTER INSERT ON A BEGIN UPDATE A SET X = CASE WHEN X > 0 THEN 1 ELSE 0 END; "
               "DELETE FROM B; END;\nSELECT 2;"
            << QStringList{"CREATE TRIGGER T AFTER INSERT ON A BEGIN UPDATE A SET X = CASE WHEN X > 0 THEN 1 "
                           "ELSE 0 END; DELETE FROM B; END",
                           "SELECT 2"};
        QTest::newRow("only comments") << "-- nothing\n/* at all */\n" << QStringList{};
    }
    void splitStatements() {
        QFETCH(QString, script);
        QTEST(zavdb::splitStatements(script), "statements");
    }

    void dbinitCreatesRefusesAndForces() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zav.db"));
        Run r = dbinit({QStringLiteral("--db"), path});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(count(path, QStringLiteral("SELECT COUNT(*) FROM CLIENTE")), 60);

        r = dbinit({QStringLiteral("--db"), path, QStringLiteral("--customers"), QStringLiteral("500")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("--force")), qPrintable(r.err));
        QCOMPARE(count(path, QStringLiteral("SELECT COUNT(*) FROM CLIENTE")), 60);

        r = dbinit({QStringLiteral("--db"), QStringLiteral("sqlite:") + path, QStringLiteral("--force"),
                    QStringLiteral("--customers"), QStringLiteral("500"), QStringLiteral("--suppliers"),
                    QStringLiteral("30")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(count(path, QStringLiteral("SELECT COUNT(*) FROM CLIENTE")), 500);
        QCOMPARE(count(path, QStringLiteral("SELECT COUNT(*) FROM FORNECEDOR")), 30);
        QCOMPARE(count(path, QStringLiteral("SELECT COUNT(DISTINCT CDCLIENTE) FROM CLIENTE")), 500);

        // The demo's schema without data: every table, no row but the
        // record of the schema's version.
        r = dbinit(
            {QStringLiteral("--db"), path, QStringLiteral("--force"), QStringLiteral("--schema-only")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        for (const QString& table : zavdb::schemaTables(zavdb::Dialect::SQLite))
            QCOMPARE(count(path, QStringLiteral("SELECT COUNT(*) FROM ") + table),
                     table == QLatin1String(zavdb::kVersionTable) ? zavdb::latestVersion() : 0);
        QVERIFY(zavdb::schemaTables(zavdb::Dialect::SQLite).contains(QStringLiteral("OPERADOR")));
    }

    void demoHasAListOnTheProcessingDate() {
        // The README's story: branch 0001 (the session's), company 01, series 1,
        // the period the screen opens with (the branch's processing date on
        // both ends): the list that comes is not empty.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zav.db"));
        Run r = dbinit({QStringLiteral("--db"), path});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(count(path,
                       QStringLiteral("SELECT COUNT(*) FROM NOTAFISCAL n JOIN ZAVDATAPROC p ON "
                                      "p.CDFILIAL = n.CDFILIAL WHERE n.CDFILIAL = '0001' AND "
                                      "n.CDEMPRESA = '01' AND n.CDSERIE = '1' AND n.IDSITUACAONFE = 'A' "
                                      "AND n.IDENTRSAIDOP = 'S' AND date(n.DTEMISSAO) = date(p.DTPROC)")) > 0,
                 true);
    }

    // A DATE column as either database gives it: a date, or SQLite's text,
    // alone or with a time; anything else is no day.
    void dateValues() {
        const QDate day(2026, 12, 9);
        QCOMPARE(zavdb::dateValue(QVariant(day)), day);
        QCOMPARE(zavdb::dateValue(QStringLiteral("2026-12-09")), day);
        QCOMPARE(zavdb::dateValue(QStringLiteral("2026-12-09 10:20:30")), day);
        QVERIFY(!zavdb::dateValue(QStringLiteral("09/12/2026")).isValid());
        QVERIFY(!zavdb::dateValue(QStringLiteral("2026-02-30")).isValid());
        QVERIFY(!zavdb::dateValue(QVariant()).isValid());
    }

    // The invoice's day in SQL, on both databases: the day as written, its
    // time and offset at the edges of a day not moving it to another (SQLite's
    // DATE() would give the day in UTC), and what dateValue reads of the
    // same cell.
    void dayOfAColumn_data() { zavtest::addDialectRows("written days"); }
    void dayOfAColumn() {
        ZAV_DATABASE(m_dbs, db);
        const zavdb::Dialect d = zavdb::dialectOf(db);
        QSqlQuery q(db);
        QVERIFY2(q.exec(QStringLiteral("CREATE TEMPORARY TABLE DIAS (N INTEGER, D DATE)")) ||
                     q.exec(QStringLiteral("CREATE TABLE DIAS (N INTEGER, D DATE)")),
                 qPrintable(q.lastError().text()));
        const QStringList written = {
            QStringLiteral("2026-12-09"),
            QStringLiteral("2026-12-09T23:30:00-03:00"), // the 10th in UTC
            QStringLiteral("2026-12-09T00:30:00+03:00"), // the 8th in UTC
            QStringLiteral("2026-12-09 23:59:59"),
            QStringLiteral("2026-12-09T00:00:00Z"),
        };
        QVERIFY(q.prepare(QStringLiteral("INSERT INTO DIAS VALUES (?, ?)")));
        for (int i = 0; i < written.size(); ++i) {
            q.bindValue(0, i);
            q.bindValue(1, written[i]);
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        const QString sql =
            QStringLiteral("SELECT N, %1, D, CASE WHEN %1 >= '2026-12-09' AND %1 < '2026-12-10' "
                           "THEN 1 ELSE 0 END FROM DIAS ORDER BY N")
                .arg(zavdb::dayOf(d, u"D"));
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
        int rows = 0;
        while (q.next()) {
            const QString what = written.at(q.value(0).toInt());
            QCOMPARE(q.value(1).toString(), QStringLiteral("2026-12-09"));
            QCOMPARE(zavdb::dateValue(q.value(2)), QDate(2026, 12, 9));
            QVERIFY2(q.value(3).toInt() == 1, qPrintable(what));
            ++rows;
        }
        QCOMPARE(rows, int(written.size()));
        QVERIFY(q.exec(QStringLiteral("DROP TABLE DIAS")));
    }

    // The largest list a database offers: the establishment with the most
    // authorised invoices, the same as counting every invoice by hand, ties
    // going to the first by its keys; none once no invoice is authorised.
    void busiestEstablishment_data() { zavtest::addDialectRows("demo invoices"); }
    void busiestEstablishment() {
        ZAV_FRESH_DATABASE(m_dbs, db);
        struct Tally {
            int authorised = 0;
            QDate first, last;
        };
        const auto tally = [&db] {
            std::map<QStringList, Tally> byKeys;
            QSqlQuery q(db);
            q.setForwardOnly(true);
            if (!q.exec(
                    QStringLiteral("SELECT CDFILIAL, CDEMPRESA, CDINSCESTA, CDINSCMUNI, CDSERIE, DTEMISSAO, "
                                   "IDSITUACAONFE FROM NOTAFISCAL")))
                qFatal("%s", qPrintable(q.lastError().text()));
            while (q.next()) {
                if (q.value(6).toString() != u"A")
                    continue;
                Tally& t = byKeys[{q.value(0).toString(), q.value(1).toString(), q.value(2).toString(),
                                   q.value(3).toString(), q.value(4).toString()}];
                const QDate day = QDate::fromString(q.value(5).toString().left(10), Qt::ISODate);
                ++t.authorised;
                t.first = t.first.isValid() ? std::min(t.first, day) : day;
                t.last = std::max(t.last, day);
            }
            return byKeys;
        };
        const auto expectBusiest = [&](const std::map<QStringList, Tally>& byKeys) {
            // The map is in key order: the first of the largest count wins.
            auto best = byKeys.begin();
            for (auto it = byKeys.begin(); it != byKeys.end(); ++it)
                if (it->second.authorised > best->second.authorised)
                    best = it;
            const std::optional<zavdb::BusiestEstablishment> got = zavdb::busiestEstablishment(db);
            QVERIFY(got);
            QCOMPARE(QStringList({got->branch, got->company, got->stateRegistration, got->cityRegistration,
                                  got->series}),
                     best->first);
            QCOMPARE(got->authorised, best->second.authorised);
            QCOMPARE(got->firstIssue, best->second.first);
            QCOMPARE(got->lastIssue, best->second.last);
        };

        std::map<QStringList, Tally> byKeys = tally();
        QVERIFY(byKeys.size() >= 2);
        expectBusiest(byKeys);
        if (QTest::currentTestFailed())
            return;

        // The two largest made equal by withdrawing authorisations from the
        // larger: the one first by its keys is the answer.
        std::vector<std::pair<int, QStringList>> sizes;
        sizes.reserve(byKeys.size());
        for (const auto& [keys, t] : byKeys)
            sizes.push_back({t.authorised, keys});
        std::sort(sizes.begin(), sizes.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        const QStringList& larger = sizes[0].second;
        const int excess = sizes[0].first - sizes[1].first;
        QSqlQuery entries(db);
        QVERIFY(entries.prepare(QStringLiteral(
            "SELECT NRLANCTONF FROM NOTAFISCAL WHERE CDFILIAL = ? AND CDEMPRESA = ? AND CDINSCESTA = ? "
            "AND CDINSCMUNI = ? AND CDSERIE = ? AND IDSITUACAONFE = 'A' ORDER BY NRLANCTONF")));
        for (int i = 0; i < 5; ++i)
            entries.bindValue(i, larger.at(i));
        QVERIFY2(entries.exec(), qPrintable(entries.lastError().text()));
        QStringList withdrawn;
        while (withdrawn.size() < excess && entries.next())
            withdrawn.append(entries.value(0).toString());
        for (const QString& entry : withdrawn) {
            QSqlQuery cancel(db);
            QVERIFY(cancel.prepare(
                QStringLiteral("UPDATE NOTAFISCAL SET IDSITUACAONFE = 'C' WHERE NRLANCTONF = ?")));
            cancel.bindValue(0, entry);
            QVERIFY2(cancel.exec(), qPrintable(cancel.lastError().text()));
        }
        byKeys = tally();
        QCOMPARE(byKeys[larger].authorised, sizes[1].first);
        expectBusiest(byKeys);
        if (QTest::currentTestFailed())
            return;

        QSqlQuery none(db);
        QVERIFY2(
            none.exec(QStringLiteral("UPDATE NOTAFISCAL SET IDSITUACAONFE = 'D' WHERE IDSITUACAONFE = 'A'")),
            qPrintable(none.lastError().text()));
        QVERIFY(!zavdb::busiestEstablishment(db));
    }

    // Each registration's certificate is asked for with the CNPJ of the
    // establishment it serves: every invoice issued under a registration has
    // that CNPJ's base in its access key (the authority compares them).
    void listCertificatesWithTheirEstablishment() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("zav.db"));
        Run r = dbinit({QStringLiteral("--db"), path});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        r = dbinit({QStringLiteral("--db"), path, QStringLiteral("--list-certificates")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(),
                 count(path, QStringLiteral("SELECT COUNT(DISTINCT NRSERIECERTIFIC) FROM INSCRESTAD")));
        int withCnpj = 0;
        const QString name = QStringLiteral("tst_dbtools-certificates");
        {
            QSqlDatabase db = zavdb::open(path, name);
            for (const QString& line : lines) {
                const QString serial = line.section(u':', 0, 0);
                const QString cnpj = line.section(u':', 1);
                QSqlQuery q(db);
                QVERIFY(q.prepare(QStringLiteral(
                    "SELECT DISTINCT substr(N.NRACESSONFE, 7, 8) FROM NOTAFISCAL N JOIN INSCRESTAD I "
                    "ON I.CDEMPRESA = N.CDEMPRESA AND I.CDINSCESTA = N.CDINSCESTA "
                    "WHERE I.NRSERIECERTIFIC = :serial")));
                q.bindValue(QStringLiteral(":serial"), serial);
                QVERIFY(q.exec());
                QStringList bases;
                while (q.next())
                    bases.append(q.value(0).toString());
                if (cnpj.isEmpty()) {
                    QVERIFY2(bases.isEmpty(), qPrintable(line)); // no invoice to sign
                    continue;
                }
                ++withCnpj;
                QCOMPARE(cnpj.size(), 14);
                QVERIFY2(bases.isEmpty() || bases == QStringList{cnpj.left(8)}, qPrintable(line));
            }
        }
        QSqlDatabase::removeDatabase(name);
        QVERIFY(withCnpj >= 2);
    }

    void dbinitBadArguments_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("why");
        QTest::newRow("no --db") << QStringList{} << "--db";
        QTest::newRow("negative count") << QStringList{"--db", "x.db", "--customers", "-1"} << "--customers";
        QTest::newRow("count not a number")
            << QStringList{"--db", "x.db", "--invoices", "many"} << "--invoices";
        QTest::newRow("missing folder") << QStringList{"--db", "/nonexistent/zav.db"} << "/nonexistent";
        QTest::newRow("stray argument") << QStringList{"--db", "x.db", "extra"} << "extra";
        QTest::newRow("no data yet a volume")
            << QStringList{"--db", "x.db", "--schema-only", "--invoices", "10"} << "--schema-only";
    }
    void dbinitBadArguments() {
        QFETCH(QStringList, args);
        QFETCH(QString, why);
        QTemporaryDir dir;
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(tool(), args);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.contains(why), qPrintable(err));
        QVERIFY2(!QFile::exists(dir.filePath(QStringLiteral("x.db"))), "a refused run creates no file");
    }

    // A run that fails half-way leaves no database behind, and an existing
    // file that is no database is left untouched.
    void dbinitLeavesNothingHalfDone() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("schema/erp")));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("schema/001-a")));
        QFile manifest(dir.filePath(QStringLiteral("schema/migrations.txt")));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        manifest.write("1 001-a the only migration\n");
        manifest.close();
        QFile erp(dir.filePath(QStringLiteral("schema/erp/010-erp.sql")));
        QVERIFY(erp.open(QIODevice::WriteOnly));
        erp.write("CREATE TABLE OK0 (X INTEGER);\n");
        erp.close();
        QFile broken(dir.filePath(QStringLiteral("schema/001-a/010-broken.sql")));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("CREATE TABLE OK1 (X INTEGER);\nCREATE TABLE BROKEN (;\n");
        broken.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ZAV_SCHEMA_DIR"), dir.filePath(QStringLiteral("schema")));
        const QString path = dir.filePath(QStringLiteral("new.db"));
        Run r = dbinit({QStringLiteral("--db"), path}, env);
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("010-broken.sql")), qPrintable(r.err));
        QVERIFY(!QFile::exists(path));

        const QString text = dir.filePath(QStringLiteral("notes.txt"));
        QFile notes(text);
        QVERIFY(notes.open(QIODevice::WriteOnly));
        notes.write(QByteArray(4096, 'x'));
        notes.close();
        r = dbinit({QStringLiteral("--db"), text, QStringLiteral("--force")});
        QCOMPARE(r.code, 1);
        QVERIFY(notes.open(QIODevice::ReadOnly));
        QCOMPARE(notes.readAll(), QByteArray(4096, 'x'));

        // A database that was there before (an empty file): the schema is made,
        // the data then fails (these schema files hold no table of it), and the
        // file is left as it was, without the tables this run made.
        broken.remove();
        QFile only(dir.filePath(QStringLiteral("schema/001-a/010-only.sql")));
        QVERIFY(only.open(QIODevice::WriteOnly));
        only.write("CREATE TABLE OK1 (X INTEGER);\n");
        only.close();
        const QString existing = dir.filePath(QStringLiteral("existing.db"));
        QFile empty(existing);
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        r = dbinit({QStringLiteral("--db"), existing}, env);
        QCOMPARE(r.code, 1);
        QVERIFY2(!r.err.isEmpty(), "the failure is told");
        QVERIFY(QFile::exists(existing));
        QCOMPARE(count(existing, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table'")),
                 0);
    }

    // On PostgreSQL the tool works on the tables of an existing database.
    void dbinitOnPostgres() {
        ZAV_READY(zavtest::useDatabase(m_dbs, zavtest::kPostgreSQL));
        const QString text = m_dbs.connectionText(zavtest::kPostgreSQL);
        Run r = dbinit({QStringLiteral("--db"), text});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("--force")), qPrintable(r.err));
        QVERIFY2(!r.err.contains(QStringLiteral(":zav@")), "no password in messages");
        r = dbinit({QStringLiteral("--db"), text, QStringLiteral("--force"), QStringLiteral("--customers"),
                    QStringLiteral("250")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(count(text, QStringLiteral("SELECT COUNT(*) FROM CLIENTE")), 250);
    }
};

QTEST_GUILESS_MAIN(tst_dbtools)
#include "tst_dbtools.moc"
