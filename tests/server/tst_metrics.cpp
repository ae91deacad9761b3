// The server as a service, through its real process: GET /metrics scraped
// around real work (sign-ins, a list, a cancellation of 25 invoices signed
// with A1 certificates and sent to the local authority), its counters checked
// against what the database holds, on SQLite and PostgreSQL; /metrics only
// to the addresses named for it; the configuration file and the command line
// over it; the database's password from a file; keys and certificates that
// others may read refused.
#include "cancelfixture.h"
#include "nfeworld.h"
#include "serverprocess.h"
#include "testdb.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace canceltest;

namespace {

// A sample line of the text format: name, {labels}, value.
const char* const kSampleLine =
    "^([a-zA-Z_:][a-zA-Z0-9_:]*)(\\{(?:[a-zA-Z_][a-zA-Z0-9_]*=\"(?:[^\"\\\\]|\\\\.)*\",?)*\\})? (\\S+)$";
const char* const kTypeLine = "^# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge|histogram|summary|untyped)$";

// The samples of an exposition by their name and labels as written
// (zav_calls_total{method="Login",outcome="ok"}); empty, with *why, when a
// line is not of the text format or a sample has no TYPE before it.
QMap<QString, double> samples(const QByteArray& body, QString* why) {
    static const QRegularExpression sampleLine(QString::fromLatin1(kSampleLine));
    static const QRegularExpression typeLine(QString::fromLatin1(kTypeLine));
    QMap<QString, double> all;
    QMap<QString, QString> types;
    for (const QString& line : QString::fromUtf8(body).split(u'\n', Qt::SkipEmptyParts)) {
        if (const auto type = typeLine.match(line); type.hasMatch()) {
            types.insert(type.captured(1), type.captured(2));
            continue;
        }
        if (line.startsWith(QLatin1String("# HELP ")))
            continue;
        const auto match = sampleLine.match(line);
        if (!match.hasMatch()) {
            *why = QStringLiteral("not a line of the text format: ") + line;
            return {};
        }
        QString family = match.captured(1);
        if (!types.contains(family))
            for (const char* suffix : {"_bucket", "_sum", "_count"})
                if (family.endsWith(QLatin1String(suffix)) &&
                    types.value(family.chopped(int(qstrlen(suffix)))) == u"histogram")
                    family.chop(int(qstrlen(suffix)));
        if (!types.contains(family)) {
            *why = QStringLiteral("a sample with no TYPE before it: ") + line;
            return {};
        }
        bool ok = false;
        const QString text = match.captured(3);
        const double value = text == u"+Inf" ? qInf() : text.toDouble(&ok);
        if (text != u"+Inf" && !ok) {
            *why = QStringLiteral("not a number: ") + line;
            return {};
        }
        all.insert(match.captured(1) + match.captured(2), value);
    }
    return all;
}

// The sum of a family's samples whose labels hold every one of `labels`
// (each as written: method="Login").
double total(const QMap<QString, double>& all, const QString& name, const QStringList& labels = {}) {
    double sum = 0;
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (!(it.key() == name || it.key().startsWith(name + u'{')))
            continue;
        bool every = true;
        for (const QString& label : labels)
            every = every && it.key().contains(label);
        if (every)
            sum += it.value();
    }
    return sum;
}

int count(QSqlDatabase& db, const QString& sql) {
    return scalar(db, sql).toInt();
}

bool writeFile(const QString& path, const QByteArray& text, QFileDevice::Permissions permissions = {}) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return false;
    f.close();
    return permissions == QFileDevice::Permissions{} || f.setPermissions(permissions);
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The connection text of a PostgreSQL test database without its password.
QString withoutPassword(const QString& text, QString* password) {
    QUrl url(text, QUrl::StrictMode);
    *password = url.password(QUrl::FullyDecoded);
    url.setPassword(QString());
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

class tst_metrics : public QObject {
    Q_OBJECT

private:
    zavtest::TestDatabases m_dbs;
    QTemporaryDir m_dir;

    static QMap<QString, double> scrape(ServerProcess& server, QString* why) {
        const HttpReply reply = httpGet(server.port(), "/metrics");
        if (reply.status != 200) {
            *why = QStringLiteral("GET /metrics answered %1: %2")
                       .arg(reply.status)
                       .arg(QString::fromUtf8(reply.body));
            return {};
        }
        if (!reply.headers.contains("Content-Type: text/plain; version=0.0.4")) {
            *why = QStringLiteral("not the text format's type: ") + QString::fromUtf8(reply.headers);
            return {};
        }
        return samples(reply.body, why);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }

    // Real work between two scrapes: what the counters moved by is what the
    // database says was done.
    void countersAgreeWithTheDatabase_data() { zavtest::addDialectRows("fresh database"); }
    void countersAgreeWithTheDatabase();

    // /metrics answers only the addresses the configuration names, and says
    // nothing else to the others (not even that their Host is wrong).
    void metricsOnlyToNamedAddresses_data();
    void metricsOnlyToNamedAddresses();

    // Every option from the file; the command line over it.
    void configurationFileAndCommandLine();

    // A file that cannot be taken as it is stops the start, saying where.
    void configurationFileRefused_data();
    void configurationFileRefused();

    // The database's password from a file only the server's user reads; one
    // on the command line is taken (the tests give one) with a warning.
    void databasePasswordFromAFile_data();
    void databasePasswordFromAFile();

    // The TLS key and the A1 certificates are refused when others may read
    // them; each private, the server serves.
    void keysOthersCanReadAreRefused_data();
    void keysOthersCanReadAreRefused();

    // The server's certificate for a LAN name (make-certificates.sh --name
    // --ip): the workstations verify the server by that name, and Prometheus
    // scrapes /metrics over HTTPS by it; a name the certificate lacks fails
    // the handshake; a folder whose certificate lacks a name asked for is an
    // error, never silently kept.
    void certificateForALanName();
};

void tst_metrics::countersAgreeWithTheDatabase() {
    QFETCH(QString, dialect);
    QSqlDatabase db;
    ZAV_READY(zavtest::useFreshDatabase(m_dbs, dialect, &db));
    const QString connection = m_dbs.connectionText(dialect);
    const Establishment e = mainEstablishment(db);
    const Registration r = registrationOf(db, e);
    QCOMPARE(insertInvoices(db, e, 1, 25, 'A', true), QString());
    NfeWorld nfe;
    // An expired certificate beside the registration's own.
    QCOMPARE(nfe.certificates(db, {QStringLiteral("DEADBEEF01:%1:-400:-10").arg(e.cnpj)}), QString());
    QCOMPARE(nfe.startAuthority(connection), QString());
    // Invoice 7's protocol is not the one the authority registered: rejected (222).
    const QString protocol = scalar(
        db, QStringLiteral("SELECT NRPROTOCOLONFE FROM NOTAFISCAL WHERE NRLANCTONF = ?"), {entryOf(7)});
    QCOMPARE(exec(db, QStringLiteral("UPDATE NOTAFISCAL SET NRPROTOCOLONFE = ? WHERE NRLANCTONF = ?"),
                  {protocol.left(14) + QString::number((protocol.at(14).digitValue() + 1) % 10), entryOf(7)}),
             QString());
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(connection, nfe.serverArguments(), &why), qPrintable(why));
    QCOMPARE(signIn(server, connection), QString());

    const QMap<QString, double> before = scrape(server, &why);
    QVERIFY2(!before.isEmpty(), qPrintable(why));
    const auto moved = [&before](const QMap<QString, double>& after, const QString& name,
                                 const QStringList& labels = {}) {
        return total(after, name, labels) - total(before, name, labels);
    };

    Client client(server.port());
    // A wrong password, and a method the server does not have.
    Client stranger(server.port());
    stranger.useToken("nenhum");
    const QCborMap refused =
        stranger.call(QStringLiteral("Login"), QCborArray{kOperator, QStringLiteral("senha errada")});
    QVERIFY(refused.contains(QStringLiteral("error")));
    const QCborMap unknown = client.call(QStringLiteral("NaoExiste"), QCborArray{});
    QCOMPARE(unknown.value(QStringLiteral("error")).toMap().value(QStringLiteral("code")).toInteger(),
             -32601);
    InvoiceList list = InvoiceList::fetch(client, e, issueDayOf(1), issueDayOf(1000), &why);
    QVERIFY2(why.isEmpty(), qPrintable(why));
    list.tickAll(kReason);
    const Answer a = client.cancel(list.packet(), kOperator, today(), r);
    QCOMPARE(a.failures.size(), 1);

    const QMap<QString, double> after = scrape(server, &why);
    QVERIFY2(!after.isEmpty(), qPrintable(why));

    // The events the authority registered are those the journal holds as registered.
    const int registered =
        count(db, QStringLiteral("SELECT COUNT(*) FROM NFEEVENTO WHERE CDSTATUS IN ('135', '136', '155')"));
    QCOMPARE(registered, 24);
    QCOMPARE(moved(after, QStringLiteral("zav_events_registered_total")), double(registered));
    double byStatus = 0;
    for (const char* status : {"135", "136", "155"})
        byStatus += moved(after, QStringLiteral("zav_authority_answers_total"),
                          {QStringLiteral("cstat=\"%1\"").arg(QLatin1String(status))});
    QCOMPARE(byStatus, double(registered));
    QCOMPARE(moved(after, QStringLiteral("zav_authority_answers_total"), {QStringLiteral("cstat=\"222\"")}),
             double(count(db, QStringLiteral("SELECT COUNT(*) FROM NFEEVENTO WHERE CDSTATUS = '222'"))));
    QCOMPARE(moved(after, QStringLiteral("zav_authority_answers_total")), 25.0);
    // Two batches (20 and 5), each timed once.
    QCOMPARE(moved(after, QStringLiteral("zav_authority_batch_duration_seconds_count")), 2.0);

    // The cancellations by outcome are the failure rows, and the records.
    const auto cancellations = [&](const char* outcome) {
        return moved(after, QStringLiteral("zav_cancellations_total"),
                     {QStringLiteral("outcome=\"%1\"").arg(QLatin1String(outcome))});
    };
    QCOMPARE(cancellations("cancelled"),
             double(count(db, QStringLiteral("SELECT COUNT(*) FROM CANCELAMENTONFE"))));
    QCOMPARE(cancellations("not_cancelled"), double(a.situations.count(QStringLiteral("N"))));
    QCOMPARE(cancellations("pending"), double(a.situations.count(QStringLiteral("P"))));
    QCOMPARE(moved(after, QStringLiteral("zav_cancellations_total")), 25.0);

    // Calls by method and outcome; the unknown method is "other".
    const auto calls = [&](const char* method, const char* outcome) {
        return moved(after, QStringLiteral("zav_calls_total"),
                     {QStringLiteral("method=\"%1\"").arg(QLatin1String(method)),
                      QStringLiteral("outcome=\"%1\"").arg(QLatin1String(outcome))});
    };
    QCOMPARE(calls("Cancela_NotaFiscal", "ok"), 1.0);
    QCOMPARE(calls("GetNotaFiscal", "ok"), 1.0);
    QCOMPARE(calls("Login", "signin_refused"), 1.0);
    QCOMPARE(calls("other", "invalid"), 1.0);
    for (auto it = after.cbegin(); it != after.cend(); ++it)
        QVERIFY2(!it.key().contains(QStringLiteral("NaoExiste")), qPrintable(it.key()));
    QCOMPARE(moved(after, QStringLiteral("zav_signin_failures_total")), 1.0);
    // The histogram of the cancellation's call: one more in +Inf and in the
    // count, its buckets cumulative.
    const QString cancelMethod = QStringLiteral("method=\"Cancela_NotaFiscal\"");
    QCOMPARE(moved(after, QStringLiteral("zav_call_duration_seconds_count"), {cancelMethod}), 1.0);
    QCOMPARE(moved(after, QStringLiteral("zav_call_duration_seconds_bucket"),
                   {cancelMethod, QStringLiteral("le=\"+Inf\"")}),
             1.0);
    QVERIFY(total(after, QStringLiteral("zav_call_duration_seconds_sum"), {cancelMethod}) > 0);
    double previous = 0;
    for (const char* le : {"0.001", "0.01", "0.1", "1", "10", "300", "+Inf"}) {
        const double here = total(after, QStringLiteral("zav_call_duration_seconds_bucket"),
                                  {cancelMethod, QStringLiteral("le=\"%1\"").arg(QLatin1String(le))});
        QVERIFY2(here >= previous, le);
        previous = here;
    }

    // What is measured at the scrape.
    QCOMPARE(total(after, QStringLiteral("zav_database_up")), 1.0);
    QCOMPARE(total(after, QStringLiteral("zav_sessions_open")),
             double(count(db, QStringLiteral("SELECT COUNT(*) FROM SESSAOOPER WHERE DHENCERRADA IS NULL AND "
                                             "DHEXPIRA > %1")
                                  .arg(QDateTime::currentSecsSinceEpoch()))));
    QVERIFY(total(after, QStringLiteral("zav_sessions_open")) >= 1);
    QCOMPARE(total(after, QStringLiteral("zav_authority_batches_in_flight")), 0.0);
    QCOMPARE(total(after, QStringLiteral("zav_authority_breaker_open")), 0.0);
    const double valid = total(after, QStringLiteral("zav_certificate_days_left"),
                               {QStringLiteral("serial=\"%1\"").arg(r.certificate.toUpper())});
    const double expired =
        total(after, QStringLiteral("zav_certificate_days_left"), {QStringLiteral("serial=\"DEADBEEF01\"")});
    QVERIFY2(valid > 300 && valid < 366, qPrintable(QString::number(valid)));
    QVERIFY2(expired < -9 && expired > -11, qPrintable(QString::number(expired)));
    QCOMPARE(total(after, QStringLiteral("zav_database_errors_total")),
             total(before, QStringLiteral("zav_database_errors_total")));
}

void tst_metrics::metricsOnlyToNamedAddresses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("status");
    const QString allow = QStringLiteral("--metrics-allow");
    QTest::newRow("loopback by default") << QStringList{} << QByteArray("127.0.0.1") << 200;
    QTest::newRow("a network holding the caller")
        << QStringList{allow, QStringLiteral("127.0.0.0/8")} << QByteArray("localhost") << 200;
    QTest::newRow("another address only")
        << QStringList{allow, QStringLiteral("10.9.9.9")} << QByteArray("127.0.0.1") << 403;
    QTest::newRow("another network and ::1 only")
        << QStringList{allow, QStringLiteral("10.0.0.0/8"), allow, QStringLiteral("::1")}
        << QByteArray("127.0.0.1") << 403;
    QTest::newRow("refused before its Host is looked at")
        << QStringList{allow, QStringLiteral("10.9.9.9")} << QByteArray("evil.example") << 403;
    QTest::newRow("allowed, a Host it does not answer to")
        << QStringList{} << QByteArray("evil.example") << 421;
}

void tst_metrics::metricsOnlyToNamedAddresses() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, host);
    QFETCH(int, status);
    QSqlDatabase db;
    ZAV_READY(zavtest::useDatabase(m_dbs, zavtest::kSQLite, &db));
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(m_dbs.connectionText(zavtest::kSQLite), arguments, &why), qPrintable(why));
    const HttpReply reply = httpGet(server.port(), "/metrics", host);
    QCOMPARE(reply.status, status);
    QCOMPARE(reply.body.contains("zav_calls_total"), status == 200);
    // /health is everyone's still.
    QCOMPARE(httpGet(server.port(), "/health").status, 200);
}

void tst_metrics::configurationFileAndCommandLine() {
    QSqlDatabase db;
    ZAV_READY(zavtest::useDatabase(m_dbs, zavtest::kSQLite, &db));
    const QString file = m_dir.filePath(QStringLiteral("servidor.conf"));
    QVERIFY(
        writeFile(file, QStringLiteral("# comentário\n; outro\n\ndb = %1\nthreads = 3\nmax-connections = 40\n"
                                       "server-name = zav.example.lan, outro.example.lan\n"
                                       "metrics-allow = 10.9.9.9\nplain-http = sim\n")
                            .arg(m_dbs.connectionText(zavtest::kSQLite))
                            .toUtf8()));
    ServerProcess server;
    QString why;
    QVERIFY2(server.start(
                 m_dbs.connectionText(zavtest::kSQLite),
                 {QStringLiteral("--config"), file, QStringLiteral("--threads"), QStringLiteral("5")}, &why),
             qPrintable(why));
    QVERIFY2(server.log().contains("(5 threads"), server.log().constData());
    QVERIFY2(server.log().contains("configuração de " + file.toUtf8()), server.log().constData());
    // The file's names and metrics addresses hold.
    QCOMPARE(httpGet(server.port(), "/health", "outro.example.lan").status, 200);
    QCOMPARE(httpGet(server.port(), "/health", "terceiro.example.lan").status, 421);
    QCOMPARE(httpGet(server.port(), "/metrics").status, 403);
    // Given on the command line, a list is the command line's alone.
    QVERIFY2(server.start(m_dbs.connectionText(zavtest::kSQLite),
                          {QStringLiteral("--config"), file, QStringLiteral("--metrics-allow"),
                           QStringLiteral("127.0.0.1")},
                          &why),
             qPrintable(why));
    QVERIFY2(server.log().contains("(3 threads"), server.log().constData());
    QCOMPARE(httpGet(server.port(), "/metrics").status, 200);
}

void tst_metrics::configurationFileRefused_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("othersWrite");
    QTest::addColumn<QString>("said");
    QTest::newRow("an unknown option") << QByteArray("db = x.db\nthread = 3\n") << false
                                       << QStringLiteral("linha 2: opção desconhecida \"thread\"");
    QTest::newRow("not name = value") << QByteArray("db = x.db\nplain-http\n") << false
                                      << QStringLiteral("linha 2: esperado \"opção = valor\"");
    // A line refused is not repeated: it may be a secret written by mistake.
    QTest::newRow("a password without its option")
        << QByteArray("db = x.db\npostgresql://servidor:segredo@127.0.0.1:5432/erp\n") << false
        << QStringLiteral("linha 2: esperado \"opção = valor\"");
    QTest::newRow("a section") << QByteArray("[servidor]\ndb = x.db\n") << false
                               << QStringLiteral("linha 1: esperado");
    QTest::newRow("an option twice") << QByteArray("threads = 3\nthreads = 4\n") << false
                                     << QStringLiteral("linha 2: a opção \"threads\" já foi dada");
    QTest::newRow("a flag neither yes nor no")
        << QByteArray("plain-http = talvez\n") << false << QStringLiteral("espera sim ou não");
    QTest::newRow("an option without its value")
        << QByteArray("threads =\n") << false << QStringLiteral("está sem valor");
    QTest::newRow("the database's password in a URI")
        << QByteArray("db = postgresql://servidor:segredo@127.0.0.1:5432/erp\n") << false
        << QStringLiteral("a senha do banco não vai no arquivo de configuração");
    QTest::newRow("the database's password as a keyword")
        << QByteArray("db = host=127.0.0.1 dbname=erp user=servidor password=segredo\n") << false
        << QStringLiteral("a senha do banco não vai no arquivo de configuração");
    QTest::newRow("written by anyone")
        << QByteArray("threads = 3\n") << true << QStringLiteral("pode ser alterado por outros usuários");
    QTest::newRow("config inside config") << QByteArray("config = /etc/zav/outro.conf\n") << false
                                          << QStringLiteral("opção desconhecida \"config\"");
    QTest::newRow("a bad value") << QByteArray("threads = muitas\n") << false
                                 << QStringLiteral("--threads inválido");
    QTest::newRow("a bad metrics address")
        << QByteArray("metrics-allow = 10.0.0.0/99\n") << false << QStringLiteral("--metrics-allow inválido");
}

void tst_metrics::configurationFileRefused() {
    QFETCH(QByteArray, content);
    QFETCH(bool, othersWrite);
    QFETCH(QString, said);
    const QString file = m_dir.filePath(QStringLiteral("recusado.conf"));
    QFileDevice::Permissions permissions = kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    if (othersWrite)
        permissions |= QFileDevice::WriteOther;
    QVERIFY(writeFile(file, content, permissions));
    ServerProcess server;
    QCOMPARE(server.runToExit({QStringLiteral("--config"), file, QStringLiteral("--db"),
                               m_dir.filePath(QStringLiteral("nenhum.db")), QStringLiteral("--plain-http")}),
             1);
    QVERIFY2(QString::fromUtf8(server.log()).contains(said), server.log().constData());
    QVERIFY(!server.log().contains("segredo"));
}

void tst_metrics::databasePasswordFromAFile_data() {
    QTest::addColumn<int>("permissions");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    QTest::newRow("owner only") << int(kOwnerOnly) << -1 << QString();
    QTest::newRow("read by the group") << int(kOwnerOnly | QFileDevice::ReadGroup) << 1
                                       << QStringLiteral("pode ser lida por outros usuários");
    QTest::newRow("missing") << -1 << 1 << QStringLiteral("Não foi possível ler a senha do banco");
}

void tst_metrics::databasePasswordFromAFile() {
    QFETCH(int, permissions);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QSqlDatabase db;
    ZAV_READY(zavtest::useDatabase(m_dbs, zavtest::kPostgreSQL, &db));
    QString password;
    const QString bare = withoutPassword(m_dbs.connectionText(zavtest::kPostgreSQL), &password);
    const QString file = m_dir.filePath(QStringLiteral("banco.senha"));
    QFile::remove(file);
    if (permissions >= 0)
        QVERIFY(writeFile(file, password.toUtf8() + "\n", QFileDevice::Permissions(permissions)));
    ServerProcess server;
    if (exitCode >= 0) {
        QCOMPARE(server.runToExit({QStringLiteral("--db"), bare, QStringLiteral("--db-password-file"), file,
                                   QStringLiteral("--plain-http")}),
                 exitCode);
        QVERIFY2(QString::fromUtf8(server.log()).contains(said), server.log().constData());
        return;
    }
    QString why;
    QVERIFY2(server.start(bare, {QStringLiteral("--db-password-file"), file}, &why), qPrintable(why));
    QVERIFY(!server.log().contains(":" + password.toUtf8() + "@"));
    QVERIFY(!server.log().contains("aviso: a senha do banco"));
    // A password in the text and a file besides: which one is meant is unknown.
    QCOMPARE(server.runToExit({QStringLiteral("--db"), m_dbs.connectionText(zavtest::kPostgreSQL),
                               QStringLiteral("--db-password-file"), file, QStringLiteral("--plain-http")}),
             1);
    QVERIFY2(server.log().contains("já traz uma senha"), server.log().constData());
    // On the command line it works, and the log says where it should be instead.
    QVERIFY2(server.start(m_dbs.connectionText(zavtest::kPostgreSQL), {}, &why), qPrintable(why));
    QVERIFY2(server.log().contains("aviso: a senha do banco veio em --db"), server.log().constData());
    QVERIFY(!server.log().contains(":" + password.toUtf8() + "@"));
}

void tst_metrics::keysOthersCanReadAreRefused_data() {
    QTest::addColumn<QString>("opened");
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("said");
    const int everyone = int(kOwnerOnly | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    const int folder = int(kOwnerOnly | QFileDevice::ExeOwner);
    QTest::newRow("each private") << QString() << 0 << QString();
    QTest::newRow("TLS key read by all")
        << QStringLiteral("server.key") << everyone << QStringLiteral("a chave TLS");
    QTest::newRow("TLS key read by the group")
        << QStringLiteral("server.key") << int(kOwnerOnly | QFileDevice::ReadGroup)
        << QStringLiteral("a chave TLS");
    QTest::newRow("A1 folder open to all")
        << QStringLiteral(".") << int(folder | QFileDevice::ReadOther | QFileDevice::ExeOther)
        << QStringLiteral("a pasta dos certificados A1");
    QTest::newRow("A1 folder searchable by the group")
        << QStringLiteral(".") << int(folder | QFileDevice::ExeGroup)
        << QStringLiteral("a pasta dos certificados A1");
    QTest::newRow("an A1 file read by all")
        << QStringLiteral("a1") << everyone << QStringLiteral("o certificado A1");
}

void tst_metrics::keysOthersCanReadAreRefused() {
    QFETCH(QString, opened);
    QFETCH(int, permissions);
    QFETCH(QString, said);
    QSqlDatabase db;
    ZAV_READY(zavtest::useDatabase(m_dbs, zavtest::kSQLite, &db));
    NfeWorld nfe;
    QCOMPARE(nfe.certificates(db), QString());
    // A copy of the folder, to open up.
    QTemporaryDir copy;
    const QString folder = copy.filePath(QStringLiteral("a1"));
    QVERIFY(QDir().mkdir(folder));
    QVERIFY(QFile::setPermissions(folder, kOwnerOnly | QFileDevice::ExeOwner));
    QString a1;
    for (const QString& name : QDir(nfe.certificateFolder()).entryList(QDir::Files)) {
        QVERIFY(QFile::copy(QDir(nfe.certificateFolder()).filePath(name), QDir(folder).filePath(name)));
        if (name.endsWith(QLatin1String(".pfx")) && a1.isEmpty())
            a1 = QDir(folder).filePath(name);
    }
    QVERIFY(!a1.isEmpty());
    const QString target = opened == u"." ? folder : opened == u"a1" ? a1 : QDir(folder).filePath(opened);
    if (!opened.isEmpty())
        QVERIFY(QFile::setPermissions(target, QFileDevice::Permissions(permissions)));
    // The A1 folder and its password; no authority is called.
    QStringList arguments = nfe.serverArguments();
    arguments[arguments.indexOf(QStringLiteral("--certificates")) + 1] = folder;
    arguments.remove(arguments.indexOf(QStringLiteral("--authorities")), 2);
    const QStringList tls{QStringLiteral("--tls-cert"), QDir(folder).filePath(QStringLiteral("server.pem")),
                          QStringLiteral("--tls-key"), QDir(folder).filePath(QStringLiteral("server.key"))};
    ServerProcess server;
    if (said.isEmpty()) {
        QString why;
        QVERIFY2(server.start(m_dbs.connectionText(zavtest::kSQLite), tls + arguments, &why),
                 qPrintable(why));
        return;
    }
    QCOMPARE(server.runToExit(QStringList{QStringLiteral("--db"), m_dbs.connectionText(zavtest::kSQLite),
                                          QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} +
                              tls + arguments),
             4);
    QVERIFY2(QString::fromUtf8(server.log()).contains(said), server.log().constData());
}

void tst_metrics::certificateForALanName() {
    QTemporaryDir dir;
    const auto make = [&dir](const QStringList& names) {
        QProcess script;
        script.setProcessChannelMode(QProcess::MergedChannels);
        script.start(QStringLiteral("bash"),
                     QStringList{QStringLiteral(ZAV_SOURCE_DIR "/scripts/make-certificates.sh")} + names +
                         QStringList{dir.path(), QStringLiteral("senha")});
        if (!script.waitForFinished(60000))
            return qMakePair(-1, QByteArray());
        return qMakePair(script.exitCode(), script.readAll());
    };
    const QStringList lan{QStringLiteral("--name"), QStringLiteral("zav.teste.lan"), QStringLiteral("--ip"),
                          QStringLiteral("10.0.0.20")};
    const auto made = make(lan);
    QVERIFY2(made.first == 0, made.second.constData());
    const QList<QSslCertificate> chain =
        QSslCertificate::fromPath(dir.filePath(QStringLiteral("server.pem")));
    QVERIFY(!chain.isEmpty());
    const auto names = chain.first().subjectAlternativeNames();
    QVERIFY(names.values(QSsl::DnsEntry).contains(QStringLiteral("zav.teste.lan")));
    QVERIFY(names.values(QSsl::DnsEntry).contains(QStringLiteral("localhost")));
    QVERIFY(names.values(QSsl::IpAddressEntry).contains(QStringLiteral("10.0.0.20")));
    QVERIFY(names.values(QSsl::IpAddressEntry).contains(QStringLiteral("127.0.0.1")));
    QCOMPARE(QFile(dir.filePath(QStringLiteral("server.key"))).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther),
             QFileDevice::Permissions{});

    // Asked again the same: kept. Asked for a name it lacks: refused, the
    // certificate left as it was.
    QCOMPARE(make(lan).first, 0);
    const auto other = make({QStringLiteral("--name"), QStringLiteral("outro.lan")});
    QCOMPARE(other.first, 1);
    QVERIFY2(other.second.contains("does not name DNS:outro.lan"), other.second.constData());
    QCOMPARE(QSslCertificate::fromPath(dir.filePath(QStringLiteral("server.pem"))).first(), chain.first());

    QSqlDatabase db;
    ZAV_READY(zavtest::useDatabase(m_dbs, zavtest::kSQLite, &db));
    ServerProcess server;
    QString why;
    QVERIFY2(server.startTls(m_dbs.connectionText(zavtest::kSQLite), dir.path(),
                             {QStringLiteral("--server-name"), QStringLiteral("zav.teste.lan")}, &why),
             qPrintable(why));
    // The workstation (or Prometheus) reaches 127.0.0.1 but verifies the
    // name it was given.
    const auto get = [&](const QString& verifyName, const QByteArray& path) {
        QSslSocket socket;
        QSslConfiguration config = QSslConfiguration::defaultConfiguration();
        config.setCaCertificates(QSslCertificate::fromPath(dir.filePath(QStringLiteral("ca.pem"))));
        socket.setSslConfiguration(config);
        socket.setPeerVerifyName(verifyName);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), quint16(server.port()));
        if (!socket.waitForEncrypted(5000))
            return QByteArray("handshake: ") + socket.errorString().toUtf8();
        socket.write("GET " + path + " HTTP/1.1\r\nHost: " + verifyName.toUtf8() + ':' +
                     QByteArray::number(server.port()) + "\r\nConnection: close\r\n\r\n");
        QByteArray answer;
        while (socket.waitForReadyRead(3000))
            answer += socket.readAll();
        return answer;
    };
    const QByteArray health = get(QStringLiteral("zav.teste.lan"), "/health");
    QVERIFY2(health.startsWith("HTTP/1.1 200"), health.constData());
    const QByteArray metrics = get(QStringLiteral("zav.teste.lan"), "/metrics");
    QVERIFY2(metrics.startsWith("HTTP/1.1 200") && metrics.contains("\nzav_database_up 1\n"),
             metrics.left(300).constData());
    const QByteArray wrong = get(QStringLiteral("outro.lan"), "/health");
    QVERIFY2(wrong.startsWith("handshake: ") && wrong.contains("host name"), wrong.left(300).constData());
    QCOMPARE(server.terminate(), 0);
}

QTEST_GUILESS_MAIN(tst_metrics)
#include "tst_metrics.moc"
