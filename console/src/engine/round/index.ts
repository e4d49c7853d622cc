// The dictation round: its controller and the ports it is wired through.
export * from './ports';
export * from './controller';
