// Hollowmarch demo client script (sample content for the demo server).
export const demo = true;
