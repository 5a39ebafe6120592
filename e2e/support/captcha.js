// Reads the digits off a captcha picture of the fake account service
// (tests/support/fake_account_service.cpp, DigitsPNG) as a player would: a
// greyscale PNG, stored without compression, of 3 × 5 glyphs scaled by 4.
'use strict';
const zlib = require('node:zlib');

// The glyphs, 15 bits each from the top left, as the service draws them.
const FONT = [0x7B6F, 0x2C97, 0x73E7, 0x73CF, 0x5BC9, 0x79CF, 0x79EF, 0x7249, 0x7BEF, 0x7BCF];
const SCALE = 4;
const CELL = 4 * SCALE;

function digitsOf(dataUrl) {
  const png = Buffer.from(dataUrl.replace(/^data:image\/png;base64,/, ''), 'base64');
  const width = png.readUInt32BE(16);
  const chunks = [];
  for (let at = 8; at < png.length;) {
    const size = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') chunks.push(png.subarray(at + 8, at + 8 + size));
    at += 12 + size;
  }
  const pixels = zlib.inflateSync(Buffer.concat(chunks));
  const ink = (x, y) => pixels[y * (width + 1) + 1 + x] === 0;
  let out = '';
  for (let d = 0; SCALE + d * CELL + 3 * SCALE <= width; d++) {
    let bits = 0;
    for (let cy = 0; cy < 5; cy++) {
      for (let cx = 0; cx < 3; cx++) {
        bits = (bits << 1) | (ink(SCALE + d * CELL + cx * SCALE, (cy + 1) * SCALE) ? 1 : 0);
      }
    }
    const digit = FONT.indexOf(bits);
    if (digit < 0) throw new Error('no digit in cell ' + d);
    out += digit;
  }
  return out;
}

module.exports = { digitsOf };
