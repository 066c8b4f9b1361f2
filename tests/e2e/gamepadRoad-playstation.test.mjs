// The launcher driven by a PlayStation controller alone, in the real window.
import { roadTests } from './support/controllerRoad.mjs';

roadTests('PlayStation');
