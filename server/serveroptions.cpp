#include "serveroptions.h"

#include <QCommandLineParser>
#include <QHostAddress>

namespace zavserver {

namespace {

const char* const kDescription =
    "Servidor de aplicação da tela ZAV50000 (cancelamento de NF-e): atende POST\n"
    "/ZAV50000.rdmCancelaNFE (JSON-RPC 2.0) e GET /health, em HTTPS (TLS 1.2 ou\n"
    "mais novo) com o certificado de --tls-cert e a chave de --tls-key.\n"
    "\n"
    "HTTP sem TLS só com --plain-http, e então só num endereço de loopback\n"
    "(127.0.0.1, ::1, localhost), para testes e ferramentas na própria máquina.";

// The options of the command line, declared once: parse() adds them to its
// parser and reads them back by these names.
struct CommandLine {
    const QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Mostra esta ajuda.")};
    const QCommandLineOption db{QStringLiteral("db"),
                                QStringLiteral("Banco de dados: arquivo SQLite, ou conexão PostgreSQL "
                                               "(postgresql://usuario:senha@host:porta/banco). Obrigatório."),
                                QStringLiteral("conexão")};
    const QCommandLineOption listen{QStringLiteral("listen"),
                                    QStringLiteral("Endereço e porta (padrão 127.0.0.1:8211; porta 0 escolhe "
                                                   "uma porta livre e a mostra no log)."),
                                    QStringLiteral("host:porta"), QStringLiteral("127.0.0.1:8211")};
    const QCommandLineOption threads{
        QStringLiteral("threads"),
        QStringLiteral("Threads de atendimento, cada uma com sua conexão ao banco "
                       "(padrão 8)."),
        QStringLiteral("n"), QStringLiteral("8")};
    const QCommandLineOption maxBody{QStringLiteral("max-body"),
                                     QStringLiteral("Maior requisição aceita, em bytes (padrão 67108864: a "
                                                    "lista inteira de notas vai no cancelamento)."),
                                     QStringLiteral("bytes"), QStringLiteral("67108864")};
    const QCommandLineOption logFile{
        QStringLiteral("log-file"),
        QStringLiteral("Acrescenta o log a este arquivo em vez da saída de erros."),
        QStringLiteral("arquivo")};
    const QCommandLineOption tlsCert{
        QStringLiteral("tls-cert"),
        QStringLiteral("Certificado do servidor (PEM; os intermediários depois dele)."),
        QStringLiteral("arquivo")};
    const QCommandLineOption tlsKey{
        QStringLiteral("tls-key"),
        QStringLiteral("Chave privada do certificado (PEM), legível só pelo servidor."),
        QStringLiteral("arquivo")};
    const QCommandLineOption plainHttp{QStringLiteral("plain-http"),
                                       QStringLiteral("HTTP sem TLS; só com um endereço de loopback.")};
    const QCommandLineOption serverName{
        QStringLiteral("server-name"),
        QStringLiteral("Nome pelo qual as estações chamam o servidor (o cabeçalho Host); pode repetir. O "
                       "endereço de --listen sempre vale."),
        QStringLiteral("nome")};
    const QCommandLineOption idleTimeout{
        QStringLiteral("idle-timeout"),
        QStringLiteral("Segundos sem receber nada depois dos quais uma conexão é fechada (padrão 10)."),
        QStringLiteral("segundos"), QStringLiteral("10")};
    const QCommandLineOption maxConnections{QStringLiteral("max-connections"),
                                            QStringLiteral("Conexões abertas ao mesmo tempo (padrão 256)."),
                                            QStringLiteral("n"), QStringLiteral("256")};
    const QCommandLineOption maxPerAddress{
        QStringLiteral("max-per-address"),
        QStringLiteral("Conexões abertas ao mesmo tempo por endereço de origem (padrão 64)."),
        QStringLiteral("n"), QStringLiteral("64")};
    const QCommandLineOption certificates{
        QStringLiteral("certificates"),
        QStringLiteral(
            "Pasta dos certificados A1 (arquivos .pfx/.p12) que assinam os eventos; cada inscrição "
            "estadual usa o de seu número de série."),
        QStringLiteral("pasta")};
    const QCommandLineOption passwordFile{
        QStringLiteral("certificate-password-file"),
        QStringLiteral("Arquivo cuja primeira linha é a senha dos certificados (nunca na linha de comando)."),
        QStringLiteral("arquivo")};
    const QCommandLineOption authorities{
        QStringLiteral("authorities"),
        QStringLiteral("Tabela (INI) própria das autoridades fiscais: suas seções substituem as de mesmo "
                       "nome da tabela embutida (endereços da SEFAZ de cada estado e ambiente, prazos, "
                       "contingência, confiança)."),
        QStringLiteral("arquivo")};

    void declare(QCommandLineParser& parser) const {
        parser.addOptions({help, db, listen, threads, maxBody, logFile, tlsCert, tlsKey, plainHttp,
                           serverName, idleTimeout, maxConnections, maxPerAddress, certificates, passwordFile,
                           authorities});
    }
};

// HOST:PORT, with an IPv6 address in brackets: [::1]:8211. Empty when o took
// them, or what is wrong.
QString readListen(const QString& address, ServerOptions& o) {
    const qsizetype colon = address.lastIndexOf(u':');
    QString host = colon > 0 ? address.left(colon) : QString();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool portOk = false;
    const int port = colon > 0 ? address.mid(colon + 1).toInt(&portOk) : 0;
    if (host.isEmpty() || !portOk || port < 0 || port > 65535)
        return QStringLiteral("--listen inválido: %1 (esperado host:porta, como 127.0.0.1:8211).")
            .arg(address);
    o.host = host;
    o.port = port;
    return {};
}

// TLS with the server's certificate, or plain HTTP on loopback alone; and the
// names the Host header may carry. Empty when o took them, or what is wrong.
QString readTransport(const QCommandLineParser& parser, const CommandLine& options, ServerOptions& o) {
    o.tlsCertificate = parser.value(options.tlsCert).trimmed();
    o.tlsKey = parser.value(options.tlsKey).trimmed();
    o.plainHttp = parser.isSet(options.plainHttp);
    if (o.tlsCertificate.isEmpty() != o.tlsKey.isEmpty())
        return QStringLiteral("Informe --tls-cert e --tls-key juntos.");
    if (o.plainHttp && o.tls())
        return QStringLiteral("--plain-http e --tls-cert não vão juntos.");
    if (!o.plainHttp && !o.tls())
        return QStringLiteral("Informe o certificado do servidor (--tls-cert e --tls-key); HTTP sem TLS "
                              "só com --plain-http, num endereço de loopback.");
    if (o.plainHttp && !isLoopback(o.host))
        return QStringLiteral("Recusado escutar em %1 sem TLS: --plain-http só vale em endereços de "
                              "loopback, onde ninguém de fora lê nem altera as chamadas.")
            .arg(o.host);
    for (const QString& name : parser.values(options.serverName))
        if (!name.trimmed().isEmpty())
            o.serverNames.append(name.trimmed().toLower());
    return {};
}

// The threads, the largest request and the connections' limits. Empty when o
// took them, or what is wrong.
QString readLimits(const QCommandLineParser& parser, const CommandLine& options, ServerOptions& o) {
    QString error;
    const auto bounded = [&](const QCommandLineOption& option, int low, int high, int* into) {
        bool valid = false;
        const int value = parser.value(option).toInt(&valid);
        if (!valid || value < low || value > high) {
            error = QStringLiteral("--%1 inválido: %2 (de %3 a %4).")
                        .arg(option.names().constFirst(), parser.value(option))
                        .arg(low)
                        .arg(high);
            return false;
        }
        *into = value;
        return true;
    };
    if (!bounded(options.threads, 1, 256, &o.threads))
        return error;
    bool ok = false;
    o.maxBody = parser.value(options.maxBody).toLongLong(&ok);
    if (!ok || o.maxBody < 1024)
        return QStringLiteral("--max-body inválido: %1 (ao menos 1024 bytes).")
            .arg(parser.value(options.maxBody));
    if (!bounded(options.idleTimeout, 1, 3600, &o.idleTimeoutSeconds) ||
        !bounded(options.maxConnections, 1, 65536, &o.maxConnections) ||
        !bounded(options.maxPerAddress, 1, 65536, &o.maxPerAddress))
        return error;
    return {};
}

} // namespace

QStringList ServerOptions::hostNames() const {
    QStringList names = serverNames;
    names.append(host.toLower());
    if (isLoopback(host))
        names << QStringLiteral("localhost") << QStringLiteral("127.0.0.1") << QStringLiteral("::1");
    names.removeDuplicates();
    return names;
}

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

ServerOptions::Parsed ServerOptions::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    const CommandLine options;
    options.declare(parser);

    Parsed result;
    if (!parser.parse(arguments)) {
        result.text = parser.errorText();
        return result;
    }
    if (parser.isSet(options.help)) {
        result.outcome = Outcome::Help;
        result.text = parser.helpText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.text = QStringLiteral("Argumento inesperado: %1").arg(parser.positionalArguments().first());
        return result;
    }

    ServerOptions& o = result.options;
    o.database = parser.value(options.db).trimmed();
    if (o.database.isEmpty()) {
        result.text = QStringLiteral("Informe o banco de dados com --db.");
        return result;
    }
    result.text = readListen(parser.value(options.listen).trimmed(), o);
    if (result.text.isEmpty())
        result.text = readTransport(parser, options, o);
    if (result.text.isEmpty())
        result.text = readLimits(parser, options, o);
    if (!result.text.isEmpty())
        return result;
    o.logFile = parser.value(options.logFile);
    o.certificates = parser.value(options.certificates).trimmed();
    o.certificatePasswordFile = parser.value(options.passwordFile).trimmed();
    o.authorities = parser.value(options.authorities).trimmed();

    result.outcome = Outcome::Run;
    return result;
}

} // namespace zavserver
