// The launcher driven by a Xbox controller alone, in the real window.
import { roadTests } from './support/controllerRoad.mjs';

roadTests('Xbox');
