#pragma once
// Reads a written PDF back the way a user's viewer would: poppler-utils for words with their boxes and the
// font list, Qt Pdf for pages and pictures.
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPdfDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTextDocumentFragment>
#include <vector>

namespace mirelund::test {

struct PdfWord
{
    int page = 0;                                      // from 0
    double x_min = 0, y_min = 0, x_max = 0, y_max = 0; // points from the page's top-left corner
    QString text;
};

// Output of a command-line tool run on a PDF held in memory; empty when the tool fails.
inline QString run_pdf_tool(const QString& tool, QStringList args, const QByteArray& pdf)
{
    QTemporaryFile file(QDir::tempPath() + "/readback_XXXXXX.pdf");
    if (!file.open())
        return {};
    file.write(pdf);
    file.flush();
    args << file.fileName();
    if (tool == "pdftotext")
        args << "-";
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput());
}

inline std::vector<PdfWord> pdf_words(const QByteArray& pdf)
{
    const QString html = run_pdf_tool("pdftotext", {"-bbox"}, pdf);
    std::vector<PdfWord> words;
    static const QRegularExpression token(
        "<page [^>]*>|<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">(.*?)</word>");
    int page = -1;
    for (auto it = token.globalMatch(html); it.hasNext();) {
        const auto m = it.next();
        if (m.captured(0).startsWith("<page")) {
            ++page;
            continue;
        }
        words.push_back({page, m.captured(1).toDouble(), m.captured(2).toDouble(), m.captured(3).toDouble(),
                         m.captured(4).toDouble(), QTextDocumentFragment::fromHtml(m.captured(5)).toPlainText()});
    }
    return words;
}

inline std::vector<PdfWord> find_words(const std::vector<PdfWord>& words, const QString& text)
{
    std::vector<PdfWord> out;
    for (const PdfWord& w : words)
        if (w.text == text)
            out.push_back(w);
    return out;
}

inline QString pdf_text(const QByteArray& pdf)
{
    return run_pdf_tool("pdftotext", {"-layout"}, pdf);
}

inline int pdf_page_count(const QByteArray& pdf)
{
    QTemporaryFile file(QDir::tempPath() + "/readback_XXXXXX.pdf");
    if (!file.open())
        return -1;
    file.write(pdf);
    file.flush();
    QPdfDocument doc;
    if (doc.load(file.fileName()) != QPdfDocument::Error::None)
        return -1;
    return doc.pageCount();
}

// One page of the PDF rasterised by Qt Pdf at dpi.
inline QImage pdf_page_image(const QByteArray& pdf, int page, double dpi)
{
    QTemporaryFile file(QDir::tempPath() + "/readback_XXXXXX.pdf");
    if (!file.open())
        return {};
    file.write(pdf);
    file.flush();
    QPdfDocument doc;
    if (doc.load(file.fileName()) != QPdfDocument::Error::None)
        return {};
    const QSizeF pts = doc.pagePointSize(page);
    return doc.render(page, QSize(qRound(pts.width() * dpi / 72), qRound(pts.height() * dpi / 72)));
}

// One page of the PDF rasterised by poppler (pdftoppm) at dpi; null when the tool fails.
inline QImage poppler_page_image(const QByteArray& pdf, int page, int dpi)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("in.pdf"));
    if (!dir.isValid() || !file.open(QIODevice::WriteOnly))
        return {};
    file.write(pdf);
    file.close();
    const QString number = QString::number(page + 1);
    QProcess p;
    p.start("pdftoppm", {"-r", QString::number(dpi), "-f", number, "-l", number, "-png", "-singlefile", file.fileName(),
                         dir.filePath("page")});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return {};
    return QImage(dir.filePath("page.png"));
}

// Mean grey of each block x block square of a picture laid on white paper: two renderers anti-alias
// differently, the blocks still agree.
inline std::vector<double> block_means(const QImage& source, int block)
{
    QImage img(source.size(), QImage::Format_Grayscale8);
    img.fill(Qt::white);
    QPainter p(&img);
    p.drawImage(0, 0, source);
    p.end();
    std::vector<double> out;
    for (int by = 0; by + block <= img.height(); by += block)
        for (int bx = 0; bx + block <= img.width(); bx += block) {
            double sum = 0;
            for (int y = by; y < by + block; ++y)
                for (int x = bx; x < bx + block; ++x)
                    sum += img.constScanLine(y)[x];
            out.push_back(sum / (block * block));
        }
    return out;
}

} // namespace mirelund::test
