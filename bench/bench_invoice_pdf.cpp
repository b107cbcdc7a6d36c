// Whole invoice PDFs in memory: the official examples one by one (median per invoice), a synthetic invoice of
// 1,000 rows, and 1,000 invoices in one process with the resident memory watched from one PDF to the next.
#include "parsers/pdf/deflater.h"
#include "parsers/pdf/pdf_generator.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace mirelund;

namespace {

struct Example
{
    Invoice invoice;
    InvoiceDetails details;
    QByteArray xml;
};

const std::vector<Example>& examples()
{
    static const std::vector<Example> all = [] {
        std::vector<Example> out;
        for (const char* folder : {"/invoices/fa2", "/invoices/fa3"}) {
            QDir dir(QStringLiteral(MIRELUND_SHARED_FIXTURES) + folder);
            for (const QString& name : dir.entryList({"*.xml"}, QDir::Files, QDir::Name)) {
                QFile f(dir.filePath(name));
                f.open(QIODevice::ReadOnly);
                Example e;
                e.xml = f.readAll();
                e.invoice = *parse_invoice_data(e.xml, dir.filePath(name));
                e.details = parse_invoice_detailed_data(e.xml, dir.filePath(name));
                out.push_back(std::move(e));
            }
        }
        return out;
    }();
    return all;
}

// Reads and renders as generate_invoice_pdf does, but into memory.
QByteArray render_example(const Example& e, const PdfTemplateConfig& tpl)
{
    const InvoiceDetails details = parse_invoice_detailed_data(e.xml, e.invoice.xml_path);
    return render_invoice_pdf(e.invoice, details, tpl, &e.xml).pdf;
}

// One iteration per example: the reported median is the median time per invoice.
void BM_ExampleInvoice(benchmark::State& state)
{
    const auto& all = examples();
    const PdfTemplateConfig tpl;
    size_t i = 0;
    std::vector<double> ms;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(render_example(all[i++ % all.size()], tpl));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    state.counters["median_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_ExampleInvoice)->Unit(benchmark::kMillisecond)->Iterations(46 * 3);

void BM_ThousandRowInvoice(benchmark::State& state)
{
    Example e = examples().front();
    const LineItem proto = e.details.line_items.front();
    e.details.line_items.clear();
    for (int i = 1; i <= 1000; ++i) {
        LineItem it = proto;
        it.nr = QString::number(i);
        it.name = QStringLiteral("Pozycja %1: usługa serwisowa zestawu wraz z dojazdem i materiałami").arg(i);
        e.details.line_items.push_back(it);
    }
    const PdfTemplateConfig tpl;
    for (auto _ : state)
        benchmark::DoNotOptimize(render_invoice_pdf(e.invoice, e.details, tpl, &e.xml).pdf);
}
BENCHMARK(BM_ThousandRowInvoice)->Unit(benchmark::kMillisecond);

// The Flate-packed streams of the 46 example PDFs, unpacked: what the writer compresses per invoice.
const std::vector<std::vector<QByteArray>>& example_streams()
{
    static const std::vector<std::vector<QByteArray>> all = [] {
        std::vector<std::vector<QByteArray>> out;
        const PdfTemplateConfig tpl;
        for (const Example& e : examples()) {
            const QByteArray pdf = render_example(e, tpl);
            QPDF doc;
            doc.processMemoryFile("example", pdf.constData(), size_t(pdf.size()));
            std::vector<QByteArray> streams;
            for (QPDFObjectHandle& obj : doc.getAllObjects())
                if (obj.isStream() && obj.getDict().getKey("/Filter").isNameAndEquals("/FlateDecode")) {
                    const auto data = obj.getStreamData(qpdf_dl_generalized);
                    streams.emplace_back(reinterpret_cast<const char*>(data->getBuffer()), qsizetype(data->getSize()));
                }
            out.push_back(std::move(streams));
        }
        return out;
    }();
    return all;
}

// The zlib share of an invoice at each level: time per invoice and the packed bytes of all 46.
void BM_StreamPackingLevel(benchmark::State& state)
{
    const auto& all = example_streams();
    qsizetype packed = 0, raw = 0;
    double ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        packed = raw = 0;
        for (const auto& streams : all) {
            Deflater deflater(static_cast<int>(state.range(0))); // one per document, as the writer has
            for (const QByteArray& s : streams) {
                packed += deflater.pack(s).size();
                raw += s.size();
            }
        }
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_invoice"] = ms / double(state.iterations()) / double(all.size());
    state.counters["packed_kB_46"] = double(packed) / 1024;
    state.counters["raw_kB_46"] = double(raw) / 1024;
}
BENCHMARK(BM_StreamPackingLevel)->DenseRange(1, 9)->Unit(benchmark::kMillisecond);

long resident_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// 1,000 invoices one after the other: resident memory after the first 100 and after all, and the peak.
void BM_ThousandInvoicesMemory(benchmark::State& state)
{
    const auto& all = examples();
    const PdfTemplateConfig tpl;
    for (auto _ : state) {
        long after_warmup = 0;
        for (int i = 0; i < 1000; ++i) {
            benchmark::DoNotOptimize(render_example(all[size_t(i) % all.size()], tpl));
            if (i == 99)
                after_warmup = resident_kb("VmRSS:");
        }
        state.counters["rss_after_100_MB"] = double(after_warmup) / 1024;
        state.counters["rss_after_1000_MB"] = double(resident_kb("VmRSS:")) / 1024;
        state.counters["peak_MB"] = double(resident_kb("VmHWM:")) / 1024;
    }
}
BENCHMARK(BM_ThousandInvoicesMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QLoggingCategory::setFilterRules("Mirelund.*.info=false\nMirelund.*.warning=false");
    QGuiApplication app(argc, argv);
    _register_fonts();
    examples();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
