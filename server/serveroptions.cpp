#include "serveroptions.h"

#include <QCommandLineParser>
#include <QHostAddress>

namespace zavserver {

namespace {

const char* const kDescription =
    "Servidor de aplicação da tela ZAV50000 (cancelamento de NF-e): atende POST\n"
    "/ZAV50000.rdmCancelaNFE (JSON-RPC 2.0) e GET /health.\n"
    "\n"
    "Sem --allow-remote o servidor só escuta em endereços de loopback (127.0.0.1,\n"
    "::1, localhost): ele não autentica quem chama nem cifra a conexão, e qualquer\n"
    "um que alcance a porta poderia listar e cancelar notas fiscais. Para atender\n"
    "outras máquinas, ponha-o atrás de um proxy com TLS e autenticação, ou numa\n"
    "rede fechada, e só então use --allow-remote.";

} // namespace

bool isLoopback(const QString& host) {
    if (host.compare(QLatin1StringView("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

ServerOptions::Parsed ServerOptions::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QString::fromUtf8(kDescription));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Mostra esta ajuda."));
    const QCommandLineOption db(QStringLiteral("db"),
                                QStringLiteral("Banco de dados: arquivo SQLite, ou conexão PostgreSQL "
                                               "(postgresql://usuario:senha@host:porta/banco). Obrigatório."),
                                QStringLiteral("conexão"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Endereço e porta (padrão 127.0.0.1:8211; porta 0 escolhe "
                                                   "uma porta livre e a mostra no log)."),
                                    QStringLiteral("host:porta"), QStringLiteral("127.0.0.1:8211"));
    const QCommandLineOption threads(QStringLiteral("threads"),
                                     QStringLiteral("Threads de atendimento, cada uma com sua conexão ao banco "
                                                    "(padrão 8)."),
                                     QStringLiteral("n"), QStringLiteral("8"));
    const QCommandLineOption maxBody(QStringLiteral("max-body"),
                                     QStringLiteral("Maior requisição aceita, em bytes (padrão 67108864: a "
                                                    "lista inteira de notas vai no cancelamento)."),
                                     QStringLiteral("bytes"), QStringLiteral("67108864"));
    const QCommandLineOption logFile(QStringLiteral("log-file"),
                                     QStringLiteral("Acrescenta o log a este arquivo em vez da saída de erros."),
                                     QStringLiteral("arquivo"));
    const QCommandLineOption allowRemote(QStringLiteral("allow-remote"),
                                         QStringLiteral("Permite escutar num endereço que não é de loopback "
                                                        "(veja acima por que isso exige cuidado)."));
    const QCommandLineOption certificates(
        QStringLiteral("certificates"),
        QStringLiteral("Pasta dos certificados A1 (arquivos .pfx/.p12) que assinam os eventos; cada inscrição "
                       "estadual usa o de seu número de série."),
        QStringLiteral("pasta"));
    const QCommandLineOption passwordFile(
        QStringLiteral("certificate-password-file"),
        QStringLiteral("Arquivo cuja primeira linha é a senha dos certificados (nunca na linha de comando)."),
        QStringLiteral("arquivo"));
    const QCommandLineOption authorities(
        QStringLiteral("authorities"),
        QStringLiteral("Tabela (INI) dos endereços da SEFAZ de cada estado e ambiente e dos prazos de "
                       "cancelamento."),
        QStringLiteral("arquivo"));
    parser.addOptions({help, db, listen, threads, maxBody, logFile, allowRemote, certificates, passwordFile,
                       authorities});

    Parsed result;
    if (!parser.parse(arguments)) {
        result.text = parser.errorText();
        return result;
    }
    if (parser.isSet(help)) {
        result.outcome = Outcome::Help;
        result.text = parser.helpText();
        return result;
    }
    if (!parser.positionalArguments().isEmpty()) {
        result.text = QStringLiteral("Argumento inesperado: %1").arg(parser.positionalArguments().first());
        return result;
    }

    ServerOptions& o = result.options;
    o.database = parser.value(db).trimmed();
    if (o.database.isEmpty()) {
        result.text = QStringLiteral("Informe o banco de dados com --db.");
        return result;
    }

    // HOST:PORT, with an IPv6 address in brackets: [::1]:8211.
    const QString address = parser.value(listen).trimmed();
    const qsizetype colon = address.lastIndexOf(u':');
    QString host = colon > 0 ? address.left(colon) : QString();
    if (host.startsWith(u'[') && host.endsWith(u']'))
        host = host.mid(1, host.size() - 2);
    bool portOk = false;
    const int port = colon > 0 ? address.mid(colon + 1).toInt(&portOk) : 0;
    if (host.isEmpty() || !portOk || port < 0 || port > 65535) {
        result.text = QStringLiteral("--listen inválido: %1 (esperado host:porta, como 127.0.0.1:8211).").arg(address);
        return result;
    }
    o.host = host;
    o.port = port;
    o.allowRemote = parser.isSet(allowRemote);
    if (!o.allowRemote && !isLoopback(o.host)) {
        result.text = QStringLiteral("Recusado escutar em %1: não é um endereço de loopback. O servidor não "
                                     "autentica nem cifra as chamadas; use --allow-remote só atrás de um proxy "
                                     "com TLS e autenticação ou numa rede fechada.")
                          .arg(o.host);
        return result;
    }

    bool ok = false;
    o.threads = parser.value(threads).toInt(&ok);
    if (!ok || o.threads < 1 || o.threads > 256) {
        result.text = QStringLiteral("--threads inválido: %1 (de 1 a 256).").arg(parser.value(threads));
        return result;
    }
    o.maxBody = parser.value(maxBody).toLongLong(&ok);
    if (!ok || o.maxBody < 1024) {
        result.text = QStringLiteral("--max-body inválido: %1 (ao menos 1024 bytes).").arg(parser.value(maxBody));
        return result;
    }
    o.logFile = parser.value(logFile);
    o.certificates = parser.value(certificates).trimmed();
    o.certificatePasswordFile = parser.value(passwordFile).trimmed();
    o.authorities = parser.value(authorities).trimmed();

    result.outcome = Outcome::Run;
    return result;
}

} // namespace zavserver
