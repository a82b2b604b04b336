// Decodes an "/api/states" body into typed entities with the client's own decoder.
//
//   bench_states_decode [--entities <n>] [--dump <file>] [--input <file>] [--runs <r>]
//
// Prints "decode_ms=<best run> entities=<n> bytes=<body size>".

#include "services/home_assistant_service.h"
#include "simhome/state_generator.h"
#include "utils/allocator_policy.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <cstdio>
#include <limits>

// Times the client's static decodeStates on one /api/states body and prints the fastest of --runs
// runs, the entity count and the body size. The body is either generated by the simulated home's
// state generator for --entities entities or read raw from --input. It is built or read once, and
// written out by --dump before any timing. It is then decoded again on each run, so only decoding
// is timed. A decoder exception ends the program with status 1.
int main(int argc, char **argv)
{
    quillane::applyAllocatorPolicy(); // first, as the program does
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({ QStringLiteral("entities"), QStringLiteral("Entities to generate"), QStringLiteral("n"),
        QStringLiteral("5000") });
    parser.addOption(
        { QStringLiteral("dump"), QStringLiteral("Write the generated body to a file"), QStringLiteral("file") });
    parser.addOption({ QStringLiteral("input"), QStringLiteral("Decode this body instead"), QStringLiteral("file") });
    parser.addOption({ QStringLiteral("runs"), QStringLiteral("Runs, the best one counts"), QStringLiteral("r"),
        QStringLiteral("7") });
    parser.process(app);

    // With --input set, --entities is ignored, and the file's bytes are decoded exactly as read,
    // whether or not they are valid JSON.
    QByteArray body;
    if (parser.isSet(QStringLiteral("input"))) {
        QFile file(parser.value(QStringLiteral("input")));
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(file.fileName()));
            return 1;
        }
        body = file.readAll();
    } else {
        // A non-numeric --entities makes toInt() return 0, so the generator is asked for zero
        // entities.
        const int count = parser.value(QStringLiteral("entities")).toInt();
        body = QJsonDocument(simhome::generateStates(count)).toJson(QJsonDocument::Compact);
    }
    if (parser.isSet(QStringLiteral("dump"))) {
        QFile file(parser.value(QStringLiteral("dump")));
        // A short write counts as a failure, just as a failed open does.
        if (!file.open(QIODevice::WriteOnly) || file.write(body) != body.size()) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
            return 1;
        }
    }

    // Clamped to at least one run, so best is always replaced by a measured time: --runs 0 or a
    // non-number gives one run.
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    double best = std::numeric_limits<double>::max();
    qsizetype entities = 0;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer timer;
        timer.start();
        try {
            // Every run decodes the same body, so entities holds the count from the last run.
            entities = quillane::HomeAssistantService::decodeStates(body).size();
        } catch (const std::exception &e) {
            std::fprintf(stderr, "%s\n", e.what());
            return 1;
        }
        // nsecsElapsed divided by 1e6 gives milliseconds: 12345678 ns becomes 12.35 ms in the
        // printed line.
        best = std::min(best, double(timer.nsecsElapsed()) / 1e6);
    }
    std::printf("decode_ms=%.2f entities=%lld bytes=%lld\n", best, static_cast<long long>(entities),
        static_cast<long long>(body.size()));
    return 0;
}
