// Whole invoice PDFs in memory: the official examples one by one (median per invoice), synthetic invoices of
// 10 to 5,000 rows (cost per row), an over-long item name, the packing share per library and level, and 1,000 invoices
// in one process with the resident memory watched from one PDF to the next.
#include "parsers/pdf/deflater.h"
#include "parsers/pdf/pdf_generator.h"
#include "parsers/pdf/qr_code.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>

#include <benchmark/benchmark.h>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <zlib.h>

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

// The verification page's code of each example: the link encoded, then its outline as the page draws it.
void BM_KodIQrCode(benchmark::State& state)
{
    std::vector<QString> links;
    for (const Example& e : examples())
        links.push_back(build_kod_i_link(e.xml, e.invoice.seller_nip, e.invoice.issue_date));
    size_t i = 0;
    for (auto _ : state) {
        const QrMatrix qr = encode_qr(links[i++ % links.size()]);
        benchmark::DoNotOptimize(qr_outline(qr, qr.size + 4, 2, QPointF(0, 0)));
    }
}
BENCHMARK(BM_KodIQrCode)->Unit(benchmark::kMicrosecond)->Iterations(46 * 10);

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

// The first example with its item rows replaced by `rows` copies of its first row, numbered from 1; a non-empty
// name replaces every row's item name.
QByteArray invoice_with_rows(int rows, const QByteArray& name = {})
{
    QFile f(QStringLiteral(MIRELUND_SHARED_FIXTURES "/invoices/fa3/FA3_example_1.xml"));
    f.open(QIODevice::ReadOnly);
    const QByteArray xml = f.readAll();
    const qsizetype first = xml.indexOf("<FaWiersz>");
    const qsizetype first_end = xml.indexOf("</FaWiersz>", first) + qsizetype(sizeof("</FaWiersz>") - 1);
    const qsizetype last_end = xml.lastIndexOf("</FaWiersz>") + qsizetype(sizeof("</FaWiersz>") - 1);
    QByteArray row = xml.mid(first, first_end - first);
    if (!name.isEmpty()) {
        const qsizetype from = row.indexOf("<P_7>") + 5;
        row.replace(from, row.indexOf("</P_7>") - from, name);
    }
    const qsizetype nr_from = row.indexOf("<NrWierszaFa>") + 13;
    const qsizetype nr_len = row.indexOf("</NrWierszaFa>") - nr_from;
    QByteArray body;
    body.reserve(row.size() * rows);
    for (int i = 1; i <= rows; ++i) {
        QByteArray r = row;
        r.replace(nr_from, nr_len, QByteArray::number(i));
        body += r;
    }
    return xml.left(first) + body + xml.mid(last_end);
}

// The whole path of one invoice from its bytes: read the record and the details (one parse), lay out, write,
// repair.
QByteArray read_and_render(const QByteArray& xml, const PdfTemplateConfig& tpl)
{
    const InvoiceReading read = parse_invoice_and_details_data(xml, QStringLiteral("bench.xml"));
    return render_invoice_pdf(*read.invoice, read.details, tpl, &xml).pdf;
}

double ms_to_render(const QByteArray& xml, const PdfTemplateConfig& tpl)
{
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(read_and_render(xml, tpl));
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Invoices of 10 to 5,000 item rows, whole path; ms_per_row is the time divided by the rows.
void BM_InvoiceRows(benchmark::State& state)
{
    const int rows = static_cast<int>(state.range(0));
    const QByteArray xml = invoice_with_rows(rows);
    const PdfTemplateConfig tpl;
    double total = 0;
    for (auto _ : state)
        total += ms_to_render(xml, tpl);
    state.counters["ms_per_row"] = total / double(state.iterations()) / rows;
}
BENCHMARK(BM_InvoiceRows)->Arg(10)->Arg(100)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond);

// The cost of one more row between sizes (10 to 100, 100 to 1,000, 1,000 to 5,000): the best of three runs
// of each size, so that the slopes compare like with like. Constant slopes mean linear layout.
void BM_RowCostBetweenSizes(benchmark::State& state)
{
    const int sizes[] = {10, 100, 1000, 5000};
    const PdfTemplateConfig tpl;
    for (auto _ : state) {
        double best[4];
        for (int i = 0; i < 4; ++i) {
            const QByteArray xml = invoice_with_rows(sizes[i]);
            best[i] = 1e300;
            for (int run = 0; run < 3; ++run)
                best[i] = std::min(best[i], ms_to_render(xml, tpl));
        }
        for (int i = 1; i < 4; ++i)
            state.counters[QStringLiteral("ms_per_row_%1_%2").arg(sizes[i - 1]).arg(sizes[i]).toStdString()] =
                (best[i] - best[i - 1]) / (sizes[i] - sizes[i - 1]);
        state.counters["ms_5000_rows"] = best[3];
    }
}
BENCHMARK(BM_RowCostBetweenSizes)->Unit(benchmark::kMillisecond)->Iterations(1);

// One item whose name is far longer than a file may carry (20,000 to 160,000 characters of words).
void BM_OverlongItemName(benchmark::State& state)
{
    QByteArray name;
    while (name.size() < state.range(0))
        name += "zestaw serwisowy ";
    name.truncate(state.range(0));
    const QByteArray xml = invoice_with_rows(1, name);
    const PdfTemplateConfig tpl;
    for (auto _ : state)
        benchmark::DoNotOptimize(read_and_render(xml, tpl));
}
BENCHMARK(BM_OverlongItemName)->Arg(20000)->Arg(40000)->Arg(80000)->Arg(160000)->Unit(benchmark::kMillisecond);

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

// zlib at one level, one stream reset for every stream of a document: how the writer packed before libdeflate.
class ZlibPacker
{
public:
    explicit ZlibPacker(int level) { _ready = deflateInit(&_z, level) == Z_OK; }
    ~ZlibPacker()
    {
        if (_ready)
            deflateEnd(&_z);
    }
    ZlibPacker(const ZlibPacker&) = delete;
    ZlibPacker& operator=(const ZlibPacker&) = delete;

    QByteArray pack(const QByteArray& data)
    {
        if (!_ready || deflateReset(&_z) != Z_OK)
            return {};
        QByteArray out(qsizetype(deflateBound(&_z, uLong(data.size()))), Qt::Uninitialized);
        _z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
        _z.avail_in = uInt(data.size());
        _z.next_out = reinterpret_cast<Bytef*>(out.data());
        _z.avail_out = uInt(out.size());
        if (deflate(&_z, Z_FINISH) != Z_STREAM_END)
            return {};
        out.resize(qsizetype(_z.total_out));
        return out;
    }

private:
    z_stream _z{};
    bool _ready = false;
};

// The packing share of an invoice at level state.range(0) of Packer: time per invoice and the packed bytes of
// all 46 (one packer per document, as the writer has).
template <class Packer> void stream_packing(benchmark::State& state)
{
    const auto& all = example_streams();
    qsizetype packed = 0, raw = 0;
    double ms = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        packed = raw = 0;
        for (const auto& streams : all) {
            Packer packer(static_cast<int>(state.range(0)));
            for (const QByteArray& s : streams) {
                packed += packer.pack(s).size();
                raw += s.size();
            }
        }
        ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ms_per_invoice"] = ms / double(state.iterations()) / double(all.size());
    state.counters["packed_kB_46"] = double(packed) / 1024;
    state.counters["raw_kB_46"] = double(raw) / 1024;
}

void BM_StreamPackingZlib(benchmark::State& state)
{
    stream_packing<ZlibPacker>(state);
}
BENCHMARK(BM_StreamPackingZlib)->DenseRange(1, 9)->Unit(benchmark::kMillisecond);

// What the writer uses (libdeflate).
void BM_StreamPackingLibdeflate(benchmark::State& state)
{
    stream_packing<Deflater>(state);
}
BENCHMARK(BM_StreamPackingLibdeflate)->DenseRange(1, 12)->Unit(benchmark::kMillisecond);

long resident_kb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stol(line.substr(std::string(field).size()));
    return -1;
}

// Starts the process's resident peak (VmHWM) afresh from its present size, so a peak read later belongs
// to what ran in between and not to the set-up before it. False where the kernel refuses.
bool reset_peak_resident()
{
    std::ofstream clear_refs("/proc/self/clear_refs");
    clear_refs << "5";
    clear_refs.flush();
    return bool(clear_refs);
}

// 1,000 invoices one after the other: resident memory after the first 100 and after all, and the peak
// of the loop alone (`peak_is_loop_only` is 0 where the peak could not be reset and covers the process).
void BM_ThousandInvoicesMemory(benchmark::State& state)
{
    const auto& all = examples();
    const PdfTemplateConfig tpl;
    for (auto _ : state) {
        state.counters["rss_before_MB"] = double(resident_kb("VmRSS:")) / 1024;
        state.counters["peak_is_loop_only"] = reset_peak_resident() ? 1 : 0;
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
