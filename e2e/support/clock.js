// Moves this process's clock, and with it every page's (see openPage), to the
// moment HM_PAGE_CLOCK names, so a whole suite can run years ahead and a test
// that holds only in the year it was written fails at once. Loaded with
// `node --require`; durations are untouched, only the origin moves.
'use strict';

const at = process.env.HM_PAGE_CLOCK;
if (at) {
  const target = Date.parse(at);
  if (Number.isNaN(target)) throw new Error('HM_PAGE_CLOCK is not a time: ' + at);
  const RealDate = Date;
  const offset = target - RealDate.now();
  class ShiftedDate extends RealDate {
    constructor(...args) {
      if (args.length === 0) super(RealDate.now() + offset);
      else super(...args);
    }

    static now() {
      return RealDate.now() + offset;
    }
  }
  globalThis.Date = ShiftedDate;
}

module.exports = { shifted: Boolean(at) };
