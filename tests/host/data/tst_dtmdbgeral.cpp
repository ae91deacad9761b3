// The workstation's database as the host opens it at start: a good one is
// open and readable; one that cannot be opened (a file that is not there or is
// no database, the ERP's tables missing, a server down, a user refused, a
// database that does not exist) is told in Portuguese, what is wrong and what
// to do, with the driver's own words kept as the detail, and leaves no
// connection behind.
#include "connectiontext.h"
#include "data/dtmdbgeral.h"
#include "services/hosttexts.h"
#include "testdb.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

namespace {

quint16 closedPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

QString keywords(const zavdb::ConnectionParts& p) {
    return QStringLiteral("host=%1 port=%2 dbname=%3 user=%4 password=%5")
        .arg(p.host.isEmpty() ? QStringLiteral("127.0.0.1") : p.host)
        .arg(p.port == -1 ? 5432 : p.port)
        .arg(p.database, p.user, p.password);
}

} // namespace

class TestDtmDBGeral : public QObject {
    Q_OBJECT
    zavtest::TestDatabases m_dbs;
    QTemporaryDir m_dir;

    // Each way of failing as the test makes it: the connection text, and the
    // sentence (its start, before any argument) the operator must read.
    QString make(const QString& how, QString* expected);

private Q_SLOTS:
    void cleanup() { dtmDBGeral::close(); }
    void aGoodDatabaseOpens_data() { zavtest::addDialectRows("the ERP's database"); }
    void aGoodDatabaseOpens();
    void aDeadOneIsToldAndLeftClosed_data();
    void aDeadOneIsToldAndLeftClosed();
};

void TestDtmDBGeral::aGoodDatabaseOpens() {
    QFETCH(QString, dialect);
    QString why;
    const auto ready = m_dbs.ensure(dialect, &why);
    if (ready == zavtest::TestDatabases::Availability::Skip)
        QSKIP(qPrintable(why));
    QVERIFY2(ready == zavtest::TestDatabases::Availability::Ready, qPrintable(why));
    dtmDBGeral::open(m_dbs.connectionText(dialect));
    QVERIFY(dtmDBGeral::isOpen());
    QSqlQuery q(dtmDBGeral::instance().adcGeral());
    QVERIFY(q.exec(QStringLiteral("SELECT COUNT(*) FROM FILIAL")) && q.next());
    QVERIFY(q.value(0).toInt() > 0);
}

void TestDtmDBGeral::aDeadOneIsToldAndLeftClosed_data() {
    QTest::addColumn<QString>("dialect");
    QTest::addColumn<QString>("how");
    using zavtest::kPostgreSQL;
    using zavtest::kSQLite;
    for (const auto& [dialect, how] :
         {std::pair{kSQLite, "nothing configured"}, std::pair{kSQLite, "a file that is not there"},
          std::pair{kSQLite, "a folder that is not there"}, std::pair{kSQLite, "a text file"},
          std::pair{kSQLite, "a folder"}, std::pair{kSQLite, "a database without the ERP's tables"},
          std::pair{kSQLite, "a connection text that is none"}, std::pair{kPostgreSQL, "a wrong password"},
          std::pair{kPostgreSQL, "a server that is down"},
          std::pair{kPostgreSQL, "a database that is not there"}})
        QTest::newRow(qPrintable(dialect + QStringLiteral(": ") + QLatin1String(how)))
            << dialect << QString::fromLatin1(how);
}

QString TestDtmDBGeral::make(const QString& how, QString* expected) {
    using namespace HostText;
    auto start = [](const char* text) { return HostText::text(text).section(u'%', 0, 0); };
    if (how == QLatin1String("nothing configured")) {
        *expected = start(DbNotConfigured);
        return QStringLiteral("  ");
    }
    if (how == QLatin1String("a file that is not there")) {
        *expected = start(DbFileMissing);
        return m_dir.filePath(QStringLiteral("nao-existe.db"));
    }
    if (how == QLatin1String("a folder that is not there")) {
        *expected = start(DbFileMissing);
        return m_dir.filePath(QStringLiteral("nao-existe/zav.db"));
    }
    if (how == QLatin1String("a text file")) {
        QString path = m_dir.filePath(QStringLiteral("leia-me.txt"));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(QByteArray("Este arquivo não é um banco de dados.\n").repeated(200));
        *expected = start(DbFileNotDatabase);
        return path;
    }
    if (how == QLatin1String("a folder")) {
        *expected = start(DbFileNotDatabase);
        return m_dir.path();
    }
    if (how == QLatin1String("a database without the ERP's tables")) {
        QString path = m_dir.filePath(QStringLiteral("outro.db"));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("other"));
            db.setDatabaseName(path);
            if (db.open())
                QSqlQuery(db).exec(QStringLiteral("CREATE TABLE OUTRA (X INTEGER)"));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("other"));
        *expected = start(DbNotTheErp);
        return path;
    }
    if (how == QLatin1String("a connection text that is none")) {
        *expected = start(DbBadConnectionText);
        return QStringLiteral("postgresql://zav:zav@127.0.0.1:porta/zav");
    }
    zavdb::ConnectionParts parts = zavdb::parseConnectionText(m_dbs.connectionText(zavtest::kPostgreSQL));
    if (how == QLatin1String("a wrong password")) {
        parts.password = QStringLiteral("nao-e-esta");
        *expected = start(DbRefusedUser);
    } else if (how == QLatin1String("a server that is down")) {
        parts.host = QStringLiteral("127.0.0.1");
        parts.port = closedPort();
        *expected = start(DbServerDown);
    } else {
        parts.database = QStringLiteral("nao_existe_25");
        *expected = start(DbNoSuchDatabase);
    }
    return keywords(parts);
}

void TestDtmDBGeral::aDeadOneIsToldAndLeftClosed() {
    QFETCH(QString, dialect);
    QFETCH(QString, how);
    if (dialect == zavtest::kPostgreSQL) {
        QString why;
        const auto ready = m_dbs.ensure(dialect, &why);
        if (ready == zavtest::TestDatabases::Availability::Skip)
            QSKIP(qPrintable(why));
        QVERIFY2(ready == zavtest::TestDatabases::Availability::Ready, qPrintable(why));
    }
    QString expected;
    const QString text = make(how, &expected);
    // A good connection open before is not kept on a dead one.
    dtmDBGeral::open(m_dbs.connectionText(zavtest::kSQLite));
    QString told;
    QString detail;
    try {
        dtmDBGeral::open(text);
    } catch (const EDatabaseOpenError& e) {
        told = e.text();
        detail = e.detail();
    }
    QVERIFY2(told.startsWith(expected), qPrintable(told));
    QVERIFY2(told.endsWith(HostText::text(HostText::DbWhatToDo)), qPrintable(told));
    // Nothing of the host's internals, and the password nowhere.
    QVERIFY2(!told.contains(QLatin1String(dtmDBGeral::ConnectionName)), qPrintable(told));
    QVERIFY2(!told.contains(QLatin1String("nao-e-esta")) && !detail.contains(QLatin1String("nao-e-esta")),
             qPrintable(told + detail));
    if (dialect == zavtest::kPostgreSQL) // the server's own words, for whoever fixes it
        QVERIFY2(!detail.isEmpty(), qPrintable(told));
    QVERIFY(!dtmDBGeral::isOpen());
    QVERIFY(!QSqlDatabase::contains(QLatin1String(dtmDBGeral::ConnectionName)));
    // A SQLite file asked for is never made.
    if (how.contains(QLatin1String("not there")) && dialect == zavtest::kSQLite)
        QVERIFY(!QFile::exists(text));
}

QTEST_MAIN(TestDtmDBGeral)
#include "tst_dtmdbgeral.moc"
