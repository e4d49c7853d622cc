// The release number, fixed at build time from the repository's VERSION file.
declare const __VOXLET_VERSION__: string | undefined;

export const version: string = typeof __VOXLET_VERSION__ === 'string' ? __VOXLET_VERSION__ : 'dev';
