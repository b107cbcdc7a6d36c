// The invoice readers against a bare libxml2 parse of the same bytes, over the 46 example invoices.
#include "parsers/xml_parser.h"

#include <QDirIterator>
#include <QFile>
#include <QtGlobal>

#include <benchmark/benchmark.h>
#include <libxml/parser.h>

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

void BM_bare_libxml2_parse(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& [path, bytes] : examples()) {
            xmlDoc* doc = xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
            benchmark::DoNotOptimize(doc);
            xmlFreeDoc(doc);
        }
    }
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
    for (auto _ : state) {
        for (const auto& [path, bytes] : examples())
            benchmark::DoNotOptimize(parse_invoice_data(bytes, path));
    }
    report(state);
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
    for (auto _ : state) {
        for (const auto& [path, bytes] : examples())
            benchmark::DoNotOptimize(parse_invoice_detailed_data(bytes, path));
    }
    report(state);
}

BENCHMARK(BM_bare_libxml2_parse);
BENCHMARK(BM_parse_invoice);
BENCHMARK(BM_parse_invoice_from_memory);
BENCHMARK(BM_parse_invoice_detailed);
BENCHMARK(BM_parse_invoice_detailed_from_memory);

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
