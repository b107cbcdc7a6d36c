// The invoice readers against a bare libxml2 parse of the same bytes with the same options, over the
// 46 example invoices; the in-memory readers and the bare parse take turns inside one run.
#include "parsers/xml_parser.h"

#include <QDirIterator>
#include <QFile>
#include <QtGlobal>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

using namespace mirelund;

namespace {

const std::vector<std::pair<QString, QByteArray>>& examples()
{
    static const std::vector<std::pair<QString, QByteArray>> files = [] {
        std::vector<std::pair<QString, QByteArray>> out;
        QDirIterator it(QStringLiteral(MIRELUND_SHARED_FIXTURES "/invoices"), {"*.xml"}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile f(path);
            if (f.open(QIODevice::ReadOnly))
                out.emplace_back(path, f.readAll());
        }
        return out;
    }();
    return files;
}

void report(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(examples().size()));
}

using Clock = std::chrono::steady_clock;

// The options the invoice reader passes to libxml2 (no network, no DTD loading, no entity
// substitution); the floor parses with the same ones, through a fresh parser context per document
// as the reader does.
constexpr int READER_PARSE_OPTIONS =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA | XML_PARSE_COMPACT;

void bare_parse_all()
{
    for (const auto& [path, bytes] : examples()) {
        xmlParserCtxt* ctxt = xmlNewParserCtxt();
        xmlDoc* doc = xmlCtxtReadMemory(ctxt, bytes.constData(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                        READER_PARSE_OPTIONS);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
        xmlFreeParserCtxt(ctxt);
    }
}

template <typename Pass> double timed(Pass&& pass)
{
    const auto start = Clock::now();
    pass();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// One reader over every example against the bare parse of the same bytes, side by side in each
// iteration and taking turns which goes first; `vs_bare_libxml2` is the median per-iteration ratio.
template <typename Reader> void reader_against_bare(benchmark::State& state, Reader read)
{
    const auto reader_pass = [&] {
        for (const auto& [path, bytes] : examples())
            benchmark::DoNotOptimize(read(bytes, path));
    };
    std::vector<double> ratios;
    std::vector<double> bare_times;
    for (auto _ : state) {
        const bool bare_first = ratios.size() % 2 == 1;
        double bare = bare_first ? timed(bare_parse_all) : 0.0;
        const double own = timed(reader_pass);
        if (!bare_first)
            bare = timed(bare_parse_all);
        state.SetIterationTime(own);
        ratios.push_back(own / bare);
        bare_times.push_back(bare);
    }
    report(state);
    state.counters["vs_bare_libxml2"] = median(ratios);
    state.counters["bare_us_per_file"] = median(bare_times) * 1e6 / double(examples().size());
}

void BM_bare_libxml2_parse(benchmark::State& state)
{
    for (auto _ : state)
        bare_parse_all();
    report(state);
}

void BM_parse_invoice(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& [path, bytes] : examples())
            benchmark::DoNotOptimize(parse_invoice(path));
    }
    report(state);
}

void BM_parse_invoice_from_memory(benchmark::State& state)
{
    reader_against_bare(state,
                        [](const QByteArray& bytes, const QString& path) { return parse_invoice_data(bytes, path); });
}

void BM_parse_invoice_detailed(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& [path, bytes] : examples())
            benchmark::DoNotOptimize(parse_invoice_detailed(path));
    }
    report(state);
}

void BM_parse_invoice_detailed_from_memory(benchmark::State& state)
{
    reader_against_bare(
        state, [](const QByteArray& bytes, const QString& path) { return parse_invoice_detailed_data(bytes, path); });
}

BENCHMARK(BM_bare_libxml2_parse);
BENCHMARK(BM_parse_invoice);
// Each iteration is a few milliseconds: two seconds give some hundreds of pairs for the median.
BENCHMARK(BM_parse_invoice_from_memory)->UseManualTime()->MinTime(2.0);
BENCHMARK(BM_parse_invoice_detailed);
BENCHMARK(BM_parse_invoice_detailed_from_memory)->UseManualTime()->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    // The examples hold elements the detailed reading logs as unlisted. Without debugging the program
    // formats those lines and drops them in its message handler; so does this one.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    xmlInitParser();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
