// The page host's end of the line to the fake WebView2 runtime
// (page_host_link.* is the runtime's end): lines of JSON, UTF-8, one message
// a line, over a loopback TCP connection.
//
// A text field longer than LINK_PIECE UTF-16 units goes before its line in
// pieces: {t:"piece", text} lines, in order, each at most LINK_PIECE units
// and ending on a whole character (a surrogate pair is never split), then the
// line itself with `long` naming the field ({..., long:"json"}), whose value
// is the pieces joined. So no line is longer than a few pieces' worth of
// bytes, whatever the message: a page's text may be as long as V8's longest
// string (2^29 - 24 units), which as one line of JSON would be longer than
// any string Node can make.

// Units of text per piece line: 4 Mi units are at most 24 MiB of JSON text.
export const LINK_PIECE = 4 * 1024 * 1024;

const isHighSurrogate = (unit) => unit >= 0xd800 && unit <= 0xdbff;

// `text` cut into pieces of at most `size` units, none ending inside a pair.
export function piecesOf(text, size) {
  const out = [];
  for (let at = 0; at < text.length;) {
    let end = Math.min(text.length, at + size);
    if (end < text.length && isHighSurrogate(text.charCodeAt(end - 1))) end--;
    out.push(text.slice(at, end));
    at = end;
  }
  return out;
}

// The lines of one connection, as they arrive in chunks: `onLine(message)`
// gets each message with its long field assembled as the array of its pieces
// (LongText). A chunk is searched once for line ends, however long the line.
export class LinkReader {
  constructor(onLine, onBadLine) {
    this.onLine = onLine;
    this.onBadLine = onBadLine;
    this.chunks = [];
    this.pieces = [];
  }

  feed(chunk) {
    let at;
    while ((at = chunk.indexOf(10)) >= 0) {
      this.chunks.push(chunk.subarray(0, at));
      chunk = chunk.subarray(at + 1);
      const line = this.chunks.length === 1 ? this.chunks[0] : Buffer.concat(this.chunks);
      this.chunks = [];
      if (line.length) this.line(line);
    }
    if (chunk.length) this.chunks.push(chunk);
  }

  line(buffer) {
    let message;
    try {
      message = JSON.parse(buffer.toString('utf8'));
    } catch (e) {
      this.onBadLine?.(buffer, e);
      return;
    }
    if (message.t === 'piece') {
      this.pieces.push(String(message.text ?? ''));
      return;
    }
    if (typeof message.long === 'string') {
      message[message.long] = new LongText(this.pieces);
      this.pieces = [];
      delete message.long;
    }
    this.onLine(message);
  }
}

// A text that came in pieces: kept as its pieces, joined only where the whole
// text is needed (join() throws V8's RangeError past its longest string).
export class LongText {
  constructor(pieces) { this.pieces = pieces; }
  get length() { return this.pieces.reduce((n, p) => n + p.length, 0); }
  join() { return this.pieces.join(''); }
}

// Whether a field's value is a text, whole or in pieces.
export const textOf = (value) => (value instanceof LongText ? value.join() : value);

// Writes `message` to `socket`; `field`, when given, names a text field
// (a string, or a LongText) that goes before it in pieces when long.
export function writeLine(socket, message, field) {
  if (socket.destroyed) return;
  const value = field === undefined ? undefined : message[field];
  const pieces = value instanceof LongText ? value.pieces
    : typeof value === 'string' && value.length > LINK_PIECE ? piecesOf(value, LINK_PIECE) : null;
  if (!pieces) {
    socket.write(JSON.stringify(message) + '\n');
    return;
  }
  for (const piece of pieces) {
    for (const part of piece.length > LINK_PIECE ? piecesOf(piece, LINK_PIECE) : [piece])
      socket.write(JSON.stringify({ t: 'piece', text: part }) + '\n');
  }
  socket.write(JSON.stringify({ ...message, [field]: null, long: field }) + '\n');
}
