// The "Autoservicio" settings section, its review list and the terminal administration.
export { OrvixSettingsSection } from './OrvixSettingsSection';
