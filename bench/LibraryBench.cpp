// The cost of AccountLibraryCache::save of one changed document (a journal record: sealed, appended, flushed and
// read back) and of a process's first save (the whole library serialised, checked, sealed, written atomically and
// read back) for a library of about 100 documents and for one of LibraryState::maximumEntries keys, against a
// baseline measured in the same run that seals the whole library's JSON bytes with EVP AES-256-GCM and writes them
// with QSaveFile alone. Then a whole serialisation and a load measured one by one, as a first save and a start pay
// them. Then the full library's snapshot fetched from the stand-in service over loopback TLS and decoded as the
// application does (LibraryEndpoints), against a plain GET of the same bytes. Then the full library's cache, written
// by an earlier run, activated in the library controller over the real cache; its first edit; a pass that fetches
// that snapshot from the stand-in and uploads every document to a put answering after a fixed network time, each
// acknowledgement written before the next upload, against the same puts without the library in the same run; and an
// editor autosave, with the main thread's stalls in each step from the activation through that autosave.
// Never touches the keyring: a fixed key is passed in.
#include "bench/BenchError.h"
#include "bench/MainThreadMeasures.h"
#include "bench/PairedTimes.h"
#include "bench/QuietSystemContent.h"
#include "bench/RunsOption.h"
#include "bench/StandinThread.h"

#include "api/core/APIConfiguration.h"
#include "api/core/APITransport.h"
#include "api/library/LibraryEndpoints.h"
#include "app/library/AccountLibraryController.h"
#include "app/library/LibraryWorkspaceModel.h"
#include "app/library/SystemContentController.h"
#include "domain/core/Clock.h"
#include "domain/library/LibraryChange.h"
#include "domain/library/LibraryJSON.h"
#include "domain/library/LibraryLocalEntry.h"
#include "domain/library/LibraryRemoteEntry.h"
#include "domain/library/LibraryRules.h"
#include "domain/library/LibrarySnapshot.h"
#include "domain/library/LibraryState.h"
#include "platform/library/AccountLibraryCache.h"

#include "domain/library/SystemContentFixtures.h"
#include "support/ManualClock.h"
#include "support/TestCertificates.h"

#include "StandinLibrary.h"
#include "StandinServer.h"

#include <QByteArrayView>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr int kDefaultRuns = 31;
// A put's round trip to the service.
constexpr std::chrono::milliseconds kNetwork{10};
constexpr int kPassLimitMs = 30 * 60 * 1000;
// The stand-in's account, whose library the service side holds.
const QString kOwner = StandinServer::kUserId;
// Fetches of the snapshot alone, each against a bare GET.
constexpr int kFetchRuns = 5;

// Sentences a sales person might keep in a role document; documents are cut from them to a chosen size.
constexpr std::array<QStringView, 12> kSentences{
    u"客户第一次咨询时，先确认需求和预算，再介绍合适的方案。",
    u"如果客户说价格太高，先肯定他的顾虑，然后说明售后服务和质保的价值。",
    u"每天上午十点前回复前一天晚上的留言，语气保持亲切、简洁。",
    u"介绍新品时突出三个卖点：省电、耐用、操作简单，不要一次说太多参数。",
    u"Customer asked about delivery times; we ship within 48 hours on working days.",
    u"遇到投诉先道歉，记录订单号和问题描述，承诺二十四小时内给出处理结果。",
    u"老客户回访时提一下积分活动，积满两千分可以兑换一次免费保养。",
    u"不要使用“最便宜”“绝对有效”这类说法，改用“性价比高”“效果因人而异”。",
    u"周末活动：满三百减三十，会员再享九五折，活动截止到本月底。",
    u"客户犹豫时可以发送两个真实案例和一段使用视频，不要连续催促。",
    u"Follow-up template: thank the customer, restate the agreed price, confirm the address.",
    u"称呼客户时用“您”，结尾加一句“有任何问题随时联系我”。",
};

// A deterministic generator, so every run measures the same library.
class Sequence
{
public:
    explicit Sequence(quint32 seed) : m_state(seed) {}
    quint32 next()
    {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }
    // Uniform in [low, high].
    int between(int low, int high) { return low + int(next() % quint32(high - low + 1)); }

private:
    quint32 m_state;
};

// Text of about `bytes` UTF-8 bytes, in paragraphs.
QString prose(Sequence& draw, int bytes)
{
    QString text;
    qsizetype written = 0;
    int inParagraph = 0;
    while (written < bytes) {
        const QStringView sentence = kSentences[draw.next() % kSentences.size()];
        text += sentence;
        written += sentence.toUtf8().size();
        if (++inParagraph == 4) {
            text += u"\n\n";
            inParagraph = 0;
        }
    }
    return text;
}

QString documentText(Sequence& draw, const QString& title, const QString& kind, int bytes)
{
    LibraryJSON::Object document{{u"title"_s, LibraryJSON::string(title)},
                                 {u"kind"_s, LibraryJSON::string(kind)},
                                 {u"content"_s, LibraryJSON::string(prose(draw, bytes))}};
    if (kind == u"phrases") {
        LibraryJSON::Array scenes;
        const int count = draw.between(2, 6);
        for (int i = 0; i < count; ++i) {
            scenes.append(LibraryJSON::object({{u"name"_s, LibraryJSON::string(u"场景%1"_s.arg(i + 1))},
                                               {u"reply"_s, LibraryJSON::string(prose(draw, 200))}}));
        }
        document.insert(u"scenes"_s, LibraryJSON::array(scenes));
    }
    return LibraryJSON::object(document).serialized();
}

QString roleObject(const QString& id, const QString& name, const QString& baseId, int order)
{
    return LibraryJSON::object({{u"id"_s, LibraryJSON::string(id)},
                                {u"name"_s, LibraryJSON::string(name)},
                                {u"baseId"_s, LibraryJSON::string(baseId)},
                                {u"order"_s, LibraryJSON::number(order)}})
        .serialized();
}

// A library of `entryCount` keys: the index, the default documents of `roleCount` roles (the built-in ones first),
// and user documents spread over the roles for the rest, each of a few hundred bytes to a few KiB. Built through
// merge, so every entry has passed the library's own checks.
LibraryState makeLibrary(qsizetype roleCount, qsizetype entryCount)
{
    Sequence draw{quint32(entryCount)};
    QStringList roleIds;
    QStringList roleTexts;
    for (qsizetype i = 0; i < roleCount; ++i) {
        if (i < qsizetype(LibraryRules::builtinIDs.size())) {
            const QString id = LibraryRules::builtinIDs[size_t(i)].toString();
            roleIds.append(id);
            roleTexts.append(roleObject(id, LibraryRules::builtinNames[size_t(i)].toString(), id, 0));
        } else {
            const QString id = u"role-%1"_s.arg(i);
            roleIds.append(id);
            const QString base = i % 2 ? LibraryRules::noBase.toString() : LibraryRules::builtinIDs[1].toString();
            roleTexts.append(roleObject(id, u"我的角色%1"_s.arg(i), base, int(i)));
        }
    }
    const QString index = u"{\"currentRoleId\":\"%1\",\"roles\":[%2]}"_s.arg(roleIds.first(), roleTexts.join(u','));

    QList<LibraryRemoteEntry> entries{{LibraryRules::rolesKey.toString(), 1, false, index}};
    for (const QString& id : std::as_const(roleIds)) {
        for (const QStringView name : LibraryRules::defaults) {
            const QString kind = name == u"我的话术.md" ? u"phrases"_s : u"personal"_s;
            entries.append(
                LibraryRemoteEntry{id + u'/' + name, draw.between(1, 40), false,
                                   documentText(draw, name.chopped(3).toString(), kind, draw.between(300, 4096))});
        }
    }
    constexpr std::array<QStringView, 3> userKinds{u"personal", u"phrases", u"rules"};
    for (qsizetype n = 0; entries.size() < entryCount; ++n) {
        const QString& id = roleIds[n % roleIds.size()];
        const QByteArray hex = QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Md5).toHex();
        const QString key = id + u"/user-"_s + QString::fromLatin1(hex) + u".md"_s;
        const QString kind = userKinds[draw.next() % userKinds.size()].toString();
        entries.append(LibraryRemoteEntry{key, draw.between(1, 40), false,
                                          documentText(draw, u"资料%1"_s.arg(n + 1), kind, draw.between(300, 4096))});
    }

    LibraryState state;
    state.owner = kOwner;
    state.merge(LibrarySnapshot{1, kOwner, entries});
    return state;
}

// Nonce, ciphertext and tag, as the cache lays them out.
QByteArray sealBaseline(const QByteArray& key, const QByteArray& plaintext, const QByteArray& additional)
{
    unsigned char nonce[AccountLibraryCache::nonceLength];
    if (RAND_bytes(nonce, int(sizeof nonce)) != 1)
        throw BenchError(u"RAND_bytes failed"_s);
    QByteArray sealed(AccountLibraryCache::nonceLength + plaintext.size() + AccountLibraryCache::tagLength,
                      Qt::Uninitialized);
    auto* out = reinterpret_cast<unsigned char*>(sealed.data());
    std::copy(std::begin(nonce), std::end(nonce), out);
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    int written = 0;
    int finalLength = 0;
    const bool ok =
        context && EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, AccountLibraryCache::nonceLength, nullptr) == 1 &&
        EVP_EncryptInit_ex(context, nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()), nonce) ==
            1 &&
        EVP_EncryptUpdate(context, nullptr, &written, reinterpret_cast<const unsigned char*>(additional.constData()),
                          int(additional.size())) == 1 &&
        EVP_EncryptUpdate(context, out + AccountLibraryCache::nonceLength, &written,
                          reinterpret_cast<const unsigned char*>(plaintext.constData()), int(plaintext.size())) == 1 &&
        EVP_EncryptFinal_ex(context, out + AccountLibraryCache::nonceLength + written, &finalLength) == 1 &&
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, AccountLibraryCache::tagLength,
                            out + AccountLibraryCache::nonceLength + plaintext.size()) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok)
        throw BenchError(u"EVP AES-256-GCM sealing failed"_s);
    return sealed;
}

void writeBaseline(const QString& path, const QByteArray& sealed)
{
    QSaveFile output(path);
    if (!output.open(QIODevice::WriteOnly) || output.write(sealed) != sealed.size() || !output.commit())
        throw BenchError(u"baseline write failed: "_s + output.errorString());
}

struct Figures
{
    QString label;
    qsizetype entries = 0;
    qsizetype plaintextBytes = 0;
    double save = 0;
    double baseline = 0;
    double firstSave = 0;
    double firstBaseline = 0;
    // The parts of save, each alone.
    double serialise = 0;
    double load = 0;
    double compare = 0;
    // The parts of a load that follow reading and opening the file.
    double parse = 0;
    double decode = 0;
    double validate = 0;
};

Figures measure(const QString& label, const LibraryState& state, const QByteArray& key, int runs)
{
    QTemporaryDir folder;
    if (!folder.isValid())
        throw BenchError(u"no temporary folder"_s);
    AccountLibraryCache cache(folder.filePath(u"cache"_s), [key](bool) { return key; });
    const QString baselinePath = folder.filePath(u"baseline.sealed"_s);
    const QByteArray plaintext = QJsonDocument(state.toJson()).toJson(QJsonDocument::Compact);
    const QByteArray owner = state.owner.toUtf8();

    // Two states a document apart, saved in turn: each save after the first changes one document.
    LibraryState changed = state;
    const QString edited = std::as_const(state.entries).lastKey();
    LibraryJSON::Object members = state.value(edited)->objectValue();
    members.insert(u"content"_s, LibraryJSON::string(members.value(u"content"_s).stringValue() + u"（已修改）"_s));
    changed.set(edited, LibraryJSON::object(members), false);
    cache.save(state);
    bool flip = false;
    const auto ours = [&] {
        cache.save(flip ? state : changed);
        flip = !flip;
    };
    const auto baseline = [&] { writeBaseline(baselinePath, sealBaseline(key, plaintext, owner)); };
    const PairedTimes::Series paired = PairedTimes::alternate(runs, ours, baseline);
    const std::vector<double>& saveMs = paired.ours;
    const std::vector<double>& baselineMs = paired.baseline;
    const auto first = [&] {
        AccountLibraryCache(folder.filePath(u"first"_s), [key](bool) { return key; }).save(state);
    };
    const PairedTimes::Series firstPaired = PairedTimes::alternate(runs, first, baseline);

    std::vector<double> serialiseMs;
    std::vector<double> loadMs;
    std::vector<double> compareMs;
    std::vector<double> parseMs;
    std::vector<double> decodeMs;
    std::vector<double> validateMs;
    for (int i = 0; i < runs; ++i) {
        QByteArray bytes;
        serialiseMs.push_back(
            PairedTimes::millisecondsOf([&] { bytes = QJsonDocument(state.toJson()).toJson(QJsonDocument::Compact); }));
        if (bytes != plaintext)
            throw BenchError(u"the state serialised differently between runs"_s);
        LibraryState loaded;
        loadMs.push_back(PairedTimes::millisecondsOf([&] { loaded = cache.load(state.owner); }));
        bool same = false;
        compareMs.push_back(PairedTimes::millisecondsOf([&] { same = loaded == state; }));
        if (!same)
            throw BenchError(u"the cache gave back another library"_s);

        // A load's steps after the file is open.
        QJsonDocument document;
        parseMs.push_back(PairedTimes::millisecondsOf([&] { document = QJsonDocument::fromJson(plaintext); }));
        LibraryState decoded;
        decodeMs.push_back(PairedTimes::millisecondsOf([&] { decoded = LibraryState::fromJson(document.object()); }));
        validateMs.push_back(PairedTimes::millisecondsOf([&] {
            for (const LibraryLocalEntry& entry : std::as_const(decoded.entries)) {
                LibraryRules::validate(entry.entry);
                if (entry.remote)
                    LibraryRules::validate(*entry.remote);
            }
        }));
    }

    return Figures{label,
                   state.entries.size(),
                   plaintext.size(),
                   PairedTimes::median(saveMs),
                   PairedTimes::median(baselineMs),
                   PairedTimes::median(firstPaired.ours),
                   PairedTimes::median(firstPaired.baseline),
                   PairedTimes::median(serialiseMs),
                   PairedTimes::median(loadMs),
                   PairedTimes::median(compareMs),
                   PairedTimes::median(parseMs),
                   PairedTimes::median(decodeMs),
                   PairedTimes::median(validateMs)};
}

void print(const std::vector<Figures>& rows, int runs)
{
    std::printf("AccountLibraryCache::save against EVP AES-256-GCM + QSaveFile of the whole library's JSON bytes, "
                "%d runs each, alternating (median ms)\n",
                runs);
    std::printf("  %-14s %7s %10s %11s %10s %8s %11s %10s %8s\n", "library", "entries", "JSON KiB", "one change",
                "baseline", "ratio", "first save", "baseline", "ratio");
    for (const Figures& row : rows) {
        std::printf("  %-14s %7lld %10.0f %11.2f %10.2f %8.2f %11.2f %10.2f %8.2f\n", qPrintable(row.label),
                    static_cast<long long>(row.entries), double(row.plaintextBytes) / 1024, row.save, row.baseline,
                    row.save / row.baseline, row.firstSave, row.firstBaseline, row.firstSave / row.firstBaseline);
    }
    std::printf("\nA whole serialisation, a load and a state comparison, each alone (median ms; seal+write is the "
                "baseline above)\n");
    std::printf("  %-14s %10s %10s %10s %10s\n", "library", "serialise", "seal+write", "load", "compare");
    for (const Figures& row : rows) {
        std::printf("  %-14s %10.2f %10.2f %10.2f %10.2f\n", qPrintable(row.label), row.serialise, row.baseline,
                    row.load, row.compare);
    }
    std::printf("\nA load's steps after reading and opening the file (median ms)\n");
    std::printf("  %-14s %10s %10s %10s %10s\n", "library", "JSON parse", "fromJson", "validate", "rest");
    for (const Figures& row : rows) {
        std::printf("  %-14s %10.2f %10.2f %10.2f %10.2f\n", qPrintable(row.label), row.parse, row.decode, row.validate,
                    row.load - row.parse - row.decode - row.validate);
    }
    std::printf("  (rest: reading the file, AES-GCM opening, the owner and index checks; by difference of medians)\n");
}

// --- the upload pass and the editor's autosave ---

// Every document but the index edited, so a pass uploads all of them.
LibraryState withEveryDocumentEdited(LibraryState state)
{
    const QStringList keys = state.entries.keys();
    for (const QString& key : keys) {
        if (key == LibraryRules::rolesKey)
            continue;
        LibraryJSON::Object members = state.value(key)->objectValue();
        members.insert(u"content"_s, LibraryJSON::string(members.value(u"content"_s).stringValue() + u"（已修改）"_s));
        state.set(key, LibraryJSON::object(members), false);
    }
    return state;
}

QList<LibraryRemoteEntry> remoteOf(const LibraryState& state)
{
    QList<LibraryRemoteEntry> remote;
    for (const LibraryLocalEntry& local : state.entries) {
        LibraryRemoteEntry entry = local.entry;
        entry.value = state.value(entry.key) ? entry.value : QString();
        remote.append(entry);
    }
    return remote;
}

// The service's answer to an upload after one network round trip.
QCoro::Task<LibraryRemoteEntry> answerAfter(std::chrono::milliseconds network, LibraryChange change)
{
    co_await sleepFor(Clock::system(), network, CancellationToken());
    co_return LibraryRemoteEntry{change.key, change.expectedRevision + 1, change.deleted, change.value};
}

// The same uploads one after another with nothing written: the network time alone.
QCoro::Task<double> bareUploads(std::chrono::milliseconds network, QList<LibraryChange> changes)
{
    QElapsedTimer clock;
    clock.start();
    for (const LibraryChange& change : std::as_const(changes)) {
        QCoro::Task<LibraryRemoteEntry> answer = answerAfter(network, change);
        co_await std::move(answer);
    }
    co_return double(clock.nsecsElapsed()) / 1e6;
}

struct Step
{
    const char* name;
    double ms = 0;
    MainThreadMeasures::StallWatch::Stalls stalls;
};

struct PassFigures
{
    qsizetype uploads = 0;
    qsizetype snapshotBytes = 0;
    // The bare baselines: the uploads' network time alone; the snapshot's GET over the same TLS, body read, nothing
    // decoded (median of a few).
    double network = 0;
    double bareFetch = 0;
    // The application's fetch of the same snapshot over the stand-in (median of a few): the GET and its decoding.
    double fetch = 0;
    MainThreadMeasures::StallWatch::Stalls fetchStalls;
    // The fetch of the activation's pass.
    double passFetch = 0;
    // Activation (the call, then the read of the cache until it is published), first edit, pass, one autosave.
    std::vector<Step> steps;
    MainThreadMeasures::StallWatch::Stalls whole;
};

// The stand-in service, on a thread of its own so that its work is not the main thread's, holding the account's
// library; its access token and address.
class Service
{
public:
    explicit Service(const QList<LibraryRemoteEntry>& entries)
        : m_standin([&](StandinServer& server) {
              for (const LibraryRemoteEntry& entry : entries)
                  server.library().store(kOwner,
                                         StandinLibraryEntry{entry.key, entry.revision, entry.deleted, entry.value});
              m_token = server.issueCredentials(kOwner).value(u"accessToken"_s).toString();
          })
    {
        if (!m_standin.error().isEmpty())
            throw BenchError(u"stand-in: "_s + m_standin.error());
        m_base = m_standin.baseUrl();
        m_configuration.baseURL = m_base;
        m_configuration.extraCaCertificatesFile = TestCertificates::get().caPem;
    }

    const APIConfiguration& configuration() const { return m_configuration; }
    const QString& token() const { return m_token; }

    // The snapshot's GET as a plain client makes it over the same TLS: the body read, nothing decoded.
    double bareFetch(QNetworkAccessManager& network) const
    {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setCaCertificates(tls.caCertificates() +
                              QSslCertificate::fromPath(m_configuration.extraCaCertificatesFile));
        QNetworkRequest request(m_base.resolved(QUrl(StandinServer::kLibraryPath)));
        request.setSslConfiguration(tls);
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
        QElapsedTimer clock;
        clock.start();
        QNetworkReply* reply = network.get(request);
        QByteArray body;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] { body += reply->readAll(); });
        MainThreadMeasures::spinUntil([&] { return reply->isFinished(); }, kPassLimitMs);
        body += reply->readAll();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        const bool ok = reply->error() == QNetworkReply::NoError && !body.isEmpty();
        reply->deleteLater();
        if (!ok)
            throw BenchError(u"the bare fetch failed: "_s + reply->errorString());
        return ms;
    }

private:
    QString m_token;
    StandinThread m_standin;
    QUrl m_base;
    APIConfiguration m_configuration;
};

// The library of one account in the real encrypted cache, its controller (the loop's clock never moves) fetching from
// the stand-in as the application does, and the editor over it.
struct Account
{
    QTemporaryDir folder;
    ManualClock clock;
    APITransport transport;
    LibraryEndpoints endpoints{transport};
    std::unique_ptr<AccountLibraryController> library;
    std::unique_ptr<SystemContentController> system;
    std::unique_ptr<LibraryWorkspaceModel> model;
    int puts = 0;
    std::optional<double> fetched;

    Account(const LibraryState& stored, const Service& service, const QByteArray& key,
            std::chrono::milliseconds network)
        : transport(service.configuration(), Clock::system())
    {
        transport.accessToken = service.token();
        // Written by an earlier run of the application: the controller's cache only loads it.
        AccountLibraryCache(folder.filePath(u"cache"_s), [key](bool) { return key; }).save(stored);
        AccountLibraryCache cache(folder.filePath(u"cache"_s), [key](bool) { return key; });
        library = std::make_unique<AccountLibraryController>(std::move(cache), clock);
        library->setFetch([this](QString, QUuid, CancellationToken token) { return timedFetch(std::move(token)); });
        library->setPut([this, network](LibraryChange change, QString, QUuid, CancellationToken) {
            ++puts;
            return answerAfter(network, std::move(change));
        });
        system = quietSystemContent(folder.filePath(u"content"_s));
        model = std::make_unique<LibraryWorkspaceModel>(library.get(), system.get(), clock);
    }

    QCoro::Task<LibrarySnapshot> timedFetch(CancellationToken token)
    {
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<LibrarySnapshot> fetching = endpoints.fetchUserLibrary([] { return true; }, std::move(token));
        LibrarySnapshot snapshot = co_await std::move(fetching);
        if (!fetched)
            fetched = double(timer.nsecsElapsed()) / 1e6;
        co_return snapshot;
    }
};

PassFigures measurePass(const LibraryState& library, const QByteArray& key, std::chrono::milliseconds network)
{
    const LibraryState edited = withEveryDocumentEdited(library);
    const QList<LibraryRemoteEntry> remote = remoteOf(library);
    QList<LibraryChange> changes;
    for (const QString& pending : edited.pending()) {
        const LibraryLocalEntry& local = edited.entries[pending];
        changes.append(LibraryChange{pending, local.entry.revision, local.entry.deleted, local.entry.value});
    }

    PassFigures figures;
    figures.uploads = changes.size();
    figures.snapshotBytes =
        QJsonDocument(LibrarySnapshot{1, kOwner, remote}.toJson()).toJson(QJsonDocument::Compact).size();
    const std::optional<double> bare = MainThreadMeasures::finished(bareUploads(network, changes), kPassLimitMs);
    if (!bare)
        throw BenchError(u"the bare uploads did not end"_s);
    figures.network = *bare;

    const Service service(remote);
    Account account(edited, service, key, network);

    // The fetch alone, against the bare GET, alternating; the first of each only opens its connection.
    {
        QNetworkAccessManager plain;
        std::vector<double> bareMs;
        std::vector<double> fetchMs;
        std::vector<double> fetchLongest;
        std::vector<double> fetchP99;
        for (int i = -1; i < kFetchRuns; ++i) {
            const double plainMs = service.bareFetch(plain);
            MainThreadMeasures::StallWatch watch;
            watch.start();
            QElapsedTimer clock;
            clock.start();
            const std::optional<LibrarySnapshot> snapshot =
                MainThreadMeasures::finished(account.endpoints.fetchUserLibrary([] { return true; }), kPassLimitMs);
            const double ours = double(clock.nsecsElapsed()) / 1e6;
            const MainThreadMeasures::StallWatch::Stalls stalls = watch.lap();
            watch.stop();
            if (!snapshot || snapshot->entries.size() != remote.size())
                throw BenchError(u"the fetch did not give the library back"_s);
            if (i < 0)
                continue;
            bareMs.push_back(plainMs);
            fetchMs.push_back(ours);
            fetchLongest.push_back(stalls.longest);
            fetchP99.push_back(stalls.p99);
        }
        figures.bareFetch = PairedTimes::median(bareMs);
        figures.fetch = PairedTimes::median(fetchMs);
        figures.fetchStalls = {*std::max_element(fetchLongest.begin(), fetchLongest.end()),
                               PairedTimes::median(fetchP99)};
    }

    // From the activation, its load included, through the pass and the first autosave.
    MainThreadMeasures::StallWatch watch;
    QElapsedTimer clock;
    const auto step = [&](const char* name, const std::function<void()>& run) {
        watch.lap();
        clock.restart();
        run();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        figures.steps.push_back(Step{name, ms, watch.lap()});
    };
    watch.start();
    clock.start();
    step("activate()", [&] { account.library->activate(kOwner); });
    step("cache read", [&] {
        if (!MainThreadMeasures::spinUntil([&] { return !account.library->loading(); }, kPassLimitMs) ||
            !account.library->ready())
            throw BenchError(u"the cache was not read: "_s + account.library->message());
    });
    // The first edit after the start, before the pass has written anything: selecting the current role again
    // still writes.
    const std::optional<LibraryRole> current = account.library->state()->currentRole();
    if (!current)
        throw BenchError(u"the library has no current role"_s);
    step("first edit", [&] { account.library->selectRole(current->id); });
    step("pass", [&] {
        const bool ended = MainThreadMeasures::spinUntil(
            [&] { return account.puts >= changes.size() && !account.library->syncing(); }, kPassLimitMs);
        if (!ended || account.library->message() != u"账号资料已同步"_s || account.puts != changes.size())
            throw BenchError(u"the pass did not upload everything: "_s + account.library->message());
    });
    figures.passFetch = account.fetched.value_or(0);

    // One autosave of the current role's profile: the typing pause ends and the editor saves.
    account.model->open(u"profile"_s, true);
    if (account.model->isReadonly())
        throw BenchError(u"the profile is not open for editing"_s);
    account.model->setText(account.model->text() + u"再补充一句。"_s);
    MainThreadMeasures::spinUntil([] { return false; }, 50);
    step("autosave", [&] {
        account.clock.advance(LibraryWorkspaceModel::autosaveDelay);
        MainThreadMeasures::spinUntil([] { return false; }, 50);
    });
    watch.stop();
    figures.whole = watch.overall();
    if (account.model->dirty() || account.model->error())
        throw BenchError(u"the autosave did not save"_s);
    return figures;
}

void printPass(const PassFigures& figures, std::chrono::milliseconds network)
{
    std::printf("\nThe account's snapshot (%.1f MiB of JSON, %lld keys) fetched from the stand-in over loopback TLS "
                "and decoded as the application does, against the same GET by a plain client that decodes nothing "
                "(median of %d, ms)\n",
                double(figures.snapshotBytes) / (1024 * 1024), static_cast<long long>(LibraryState::maximumEntries),
                kFetchRuns);
    std::printf("  %10s %10s %8s %14s %12s\n", "fetch", "bare GET", "ratio", "longest stall", "stall p99");
    std::printf("  %10.1f %10.1f %8.2f %14.2f %12.2f\n", figures.fetch, figures.bareFetch,
                figures.fetch / figures.bareFetch, figures.fetchStalls.longest, figures.fetchStalls.p99);

    std::printf("\nThe full library activated (its cache written by an earlier run), its first edit, a pass that "
                "fetches that snapshot (this fetch %.1f ms) and uploads %lld documents, each put answered after %lld "
                "ms, and one editor autosave; the main thread's stalls in each step (the gaps between 1 ms ticks, "
                "less 1 ms)\n",
                figures.passFetch, static_cast<long long>(figures.uploads), static_cast<long long>(network.count()));
    std::printf("  %-12s %10s %14s %12s\n", "step", "ms", "longest stall", "stall p99");
    for (const Step& step : figures.steps)
        std::printf("  %-12s %10.2f %14.2f %12.2f\n", step.name, step.ms, step.stalls.longest, step.stalls.p99);
    std::printf("  %-12s %10s %14.2f %12.2f\n", "whole", "", figures.whole.longest, figures.whole.p99);
    const auto pass = std::find_if(figures.steps.begin(), figures.steps.end(),
                                   [](const Step& step) { return std::strcmp(step.name, "pass") == 0; });
    if (pass != figures.steps.end()) {
        std::printf("The pass against its uploads' network time alone (%.0f ms): ratio %.2f\n", figures.network,
                    pass->ms / figures.network);
    }
    std::printf("Aim: no stall over 16 ms from the activation through the autosave: %s\n",
                figures.whole.longest <= 16 ? "met" : "missed");
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The stand-in's line per request would bury the figures.
    QLoggingCategory::setFilterRules(u"zovevide.standin.info=false"_s);
    const std::optional<int> runsGiven = runsOption(argc, argv, kDefaultRuns, "bench_library");
    if (!runsGiven)
        return 2;
    const int runs = *runsGiven;
    // A fixed key: the benchmark never reaches the keyring.
    QByteArray key(AccountLibraryCache::keyLength, Qt::Uninitialized);
    for (int i = 0; i < key.size(); ++i)
        key[i] = char(0x40 + i);

    try {
        // The built-in roles and two of the user's: 18 default documents, the rest the user's own.
        const LibraryState small = makeLibrary(6, 100);
        // Twenty roles: 60 default documents and 1,939 of the user's, filling the library.
        const LibraryState full = makeLibrary(20, LibraryState::maximumEntries);
        print({measure(u"100 documents"_s, small, key, runs), measure(u"2,000 keys"_s, full, key, runs)}, runs);
        printPass(measurePass(full, key, kNetwork), kNetwork);
    } catch (const AppError& error) {
        std::fprintf(stderr, "bench_library: %s\n", qPrintable(error.description()));
        return 1;
    }
    return 0;
}
